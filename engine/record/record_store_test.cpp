// Record operations on disk.
