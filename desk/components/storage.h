#pragma once
// Structured-storage files (the compound-file format: storages holding
// streams and sub-storages), read and written through libgsf.
//
// libgsf reads and writes a compound file whole; it cannot change one in
// place. So a TStorage keeps the file's tree in memory: opening reads it
// whole, and a commit writes the whole tree to a new file beside the old one,
// syncs it and renames it over the old one (a crash leaves the old or the new
// file, never a mix). In transacted mode (soTransact) only Commit writes; in
// direct mode every flush or close of a stream or sub-storage, and the
// closing of the storage, commits. RollBack reads the file again and closes
// every open stream and sub-storage. The file is held exclusively (flock)
// while the storage is open; a second open fails with "Share violation".
//
// Element names: 1 to 31 characters, none of '/', '\\', ':', '!'; matched
// exactly.
//
// Failures raise EStorageError: "Storage error: <text>" for a storage,
// "Storage Stream error: <text>" for a stream, the text being the standard
// message of the nearest structured-storage code ("file not found", "Access
// Denied", "Share violation", "Invalid file format", "The name is not valid",
// "File already exists", "Disk full", ...). A storage that cannot be created
// or opened shows its message in a box captioned "ERROR:"; later operations
// on it raise "Storage not created".
//
// Thread rules: one thread per storage tree.

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <stdexcept>

namespace nx::desk {

class EStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TStgCreateOpt : unsigned { soTransact = 1, soRecreate = 2 };
enum TWhats { wdStorage, wdStream, wdLockBytes, wdUnknown };

struct StorageNode;
class TStorage;

class TStgStream : public QIODevice {
  Q_OBJECT

 public:
  qint64 size() const override;
  bool isSequential() const override { return false; }
  // In direct mode, commits the storage file.
  void Flush();
  // Cuts or extends (with zero bytes) the stream.
  void SetSize(qint64 size);

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 maxSize) override;

 private:
  friend class TStorage;
  TStgStream(TStorage* owner, StorageNode* node);
  TStorage* m_owner;
  StorageNode* m_node;
};

class TStorage {
 public:
  // Opens or creates the file; on failure shows the box and stays unusable.
  TStorage(const QString& fileName, unsigned options);
  ~TStorage();
  TStorage(const TStorage&) = delete;
  TStorage& operator=(const TStorage&) = delete;

  bool created() const { return m_root != nullptr; }

  // A new stream; an existing one of the name is replaced when |replace|,
  // else "File already exists".
  TStgStream* NewStream(const QString& name, bool replace);
  // The open stream of the name, else the stored one; with |create| a missing
  // one is created. The storage owns the stream object.
  TStgStream* OpenStream(const QString& name, bool create);
  // The same for sub-storages.
  TStorage* OpenDir(const QString& name, bool create);
  void CloseStream(const QString& name);
  void CloseSub(const QString& name);
  void Commit();
  void RollBack();
  // Names of the elements of the kind matching |mask| (wildcards * and ?).
  void Dir(QStringList& list, TWhats whats, const QString& mask = QStringLiteral("*")) const;
  bool NameExists(const QString& name) const;
  // Copies every element into |target| (replacing elements of equal names).
  void CopyTo(TStorage& target) const;
  void DestroyElement(const QString& name);

 private:
  friend class TStgStream;
  TStorage(TStorage* root, StorageNode* node);
  void requireCreated() const;
  void changed();  // direct mode: commit
  void loadTree();
  void closeAll();
  TStorage* root() { return m_parentRoot ? m_parentRoot : this; }

  QString m_fileName;
  unsigned m_options = 0;
  int m_lockFd = -1;
  std::unique_ptr<StorageNode> m_tree;  // root storage only
  StorageNode* m_root = nullptr;        // this storage's node
  TStorage* m_parentRoot = nullptr;     // null for the root storage
  std::map<QString, std::unique_ptr<TStgStream>> m_streams;
  std::map<QString, std::unique_ptr<TStorage>> m_subs;
};

}  // namespace nx::desk
