#pragma once
// Piecewise access to a result's content, so that operations over large
// results (set operations, merges of value lists) never need a whole
// operand or a whole answer in memory at once.
//
// ContentReader reads a result's content front to back (or at any offset)
// from its memory block or its temporary file, which stays open while the
// reader lives. It can also read a plain byte span, so one merge serves
// contents and lists computed in memory. The content must not be freed
// while a reader reads it.
//
// ItemReader gives the items of a value list (fixed length, |count| of them)
// one by one through a 64 KiB buffer.
//
// ContentWriter builds new content by appending: Begin() places it by the
// placement rule of content.h for its largest possible size (in memory while
// the heap could spare a block of that size, else in a new temporary file
// written in 64 KiB pieces); Finish() hands it to a result record. A writer
// destroyed unfinished deletes its temporary file.
//
// Outcomes: kSabNotResults (-4) for a record without content; kIoError (-1)
// for temporary-file failures.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/file_table.h"
#include "engine/query/results/result_record.h"

namespace nx::query {

class ContentReader {
 public:
  explicit ContentReader(Context& cx) : cx_(cx) {}
  ~ContentReader() { Close(); }
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  // The content of |r|; its length is the record's content length.
  Status Open(const ResultRecord& r);
  // A span of the caller's that outlives the reader.
  void OpenBytes(std::span<const uint8_t> bytes);
  void Close();

  uint64_t length() const { return length_; }
  uint64_t position() const { return pos_; }
  // Fills |out| from the current position (bytes past the end read as zero)
  // and moves past them.
  Status Read(std::span<uint8_t> out);
  // Moves past |n| bytes without reading them.
  void Skip(uint64_t n) { pos_ += n; }

 private:
  Context& cx_;
  std::span<const uint8_t> bytes_;
  io::FileId file_ = -1;
  uint64_t length_ = 0;
  uint64_t pos_ = 0;
};

class ItemReader {
 public:
  // |count| items of |item_length| bytes from |content| (opened by the caller).
  ItemReader(ContentReader& content, uint32_t item_length, uint64_t count);

  bool done() const { return index_ >= count_; }
  // The current item (valid until the next Advance); call only when not done().
  std::span<const uint8_t> item() const;
  // Moves to the next item, reading the next piece when the buffer is used up.
  Status Advance();
  // Loads the first piece; call once before item().
  Status Start();

 private:
  Status Fill();

  ContentReader& content_;
  uint32_t item_length_;
  uint64_t count_;
  uint64_t index_ = 0;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;      // offset of the current item in the buffer
  size_t filled_ = 0;  // bytes of items in the buffer
};

class ContentWriter {
 public:
  explicit ContentWriter(Context& cx) : cx_(cx) {}
  ~ContentWriter();
  ContentWriter(const ContentWriter&) = delete;
  ContentWriter& operator=(const ContentWriter&) = delete;

  // Places content of at most |capacity| bytes.
  Status Begin(uint64_t capacity);
  Status Append(std::span<const uint8_t> bytes);
  uint64_t written() const { return written_; }
  bool in_file() const { return in_file_; }
  // Gives the content to |r|: storage, where and length (|r| holds no content).
  Status Finish(ResultRecord& r);

 private:
  Status FlushPending();
  void Abandon();

  Context& cx_;
  bool in_file_ = false;
  std::vector<uint8_t> bytes_;  // memory content, or the pending piece of a file
  io::FileId file_ = -1;
  std::string path_;
  uint64_t written_ = 0;
  uint64_t flushed_ = 0;
};

}  // namespace nx::query
