/*
 * Reads a table's description file into a DescriptionImage, edits its counts and key-element
 * records, and writes it back through a temporary file that replaces the original. ReadDescription
 * trims the bytes to the header plus the element records the header declares. SetKeyElements
 * rebuilds the records after the fields and then calls SetCounts, so the header and the bytes
 * agree. ReplaceDescription checks the image with Parse first. It then creates, writes and closes
 * the temporary file, takes the gate on it and commits the replacement, deleting the temporary on
 * any failure once it exists.
 */
#include "engine/query/index/description_swap.h"

#include <string>

#include "engine/base/byte_order.h"
#include "engine/env/io_failure.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/table/table_files.h"

namespace nx::query {

namespace {

// Routes every I/O error through the context with the OS error code, the operation as an int and
// the path concerned.
Status IoFailure(Context& cx, const os::OsStatus& s, os::IoOp op, const std::string& path) {
  return RecordIoFailure(&cx, s.sys_code(), static_cast<int>(op), path);
}

}  // namespace

StatusOr<table::TableSchema> DescriptionImage::Parse() const {
  NX_ASSIGN_OR_RETURN(table::DescriptionHeader h, table::DescriptionHeader::Decode(bytes));
  std::vector<table::StoredElement> elements;
  // Element numbers start at 1, so record n sits at ElementOffset(n). The bound check before each
  // decode turns a file shorter than the header's count into kDescriptionCorrupted instead of a
  // read past the end.
  for (size_t n = 1; n <= h.element_count; ++n) {
    size_t at = ElementOffset(n);
    if (at + table::StoredElement::kSize > bytes.size()) return Status(Code::kDescriptionCorrupted);
    NX_ASSIGN_OR_RETURN(table::StoredElement e,
                        table::StoredElement::Decode(std::span<const uint8_t>(bytes).subspan(at)));
    elements.push_back(std::move(e));
  }
  return table::SchemaFromDescription(h, elements);
}

void DescriptionImage::SetCounts(const table::TableSchema& schema) {
  // The casts keep only the low 16 bits. Both the in-memory header and the stored little-endian
  // fields are updated, so Parse and a later write see the same counts.
  header.element_count = static_cast<uint16_t>(schema.element_count());
  header.key_count = static_cast<uint16_t>(schema.key_count());
  StoreLe16(bytes.data() + table::DescriptionHeader::kOffElementCount, header.element_count);
  StoreLe16(bytes.data() + table::DescriptionHeader::kOffKeyCount, header.key_count);
}

void DescriptionImage::SetKeyElements(const table::TableSchema& schema) {
  const size_t fields = schema.fields.size();
  // Cuts the bytes back to the header and the field records. With 3 fields the size becomes
  // ElementOffset(4), which drops every old key record.
  bytes.resize(ElementOffset(fields + 1));
  std::vector<table::StoredElement> stored = schema.ToStored();
  // Stored records past the first |fields| are the key elements; appending them in order keeps
  // element numbers in the schema's order.
  for (size_t i = fields; i < stored.size(); ++i) {
    size_t at = bytes.size();
    bytes.resize(at + table::StoredElement::kSize);
    stored[i].EncodeTo(
        std::span<uint8_t, table::StoredElement::kSize>(bytes.data() + at, table::StoredElement::kSize));
  }
  SetCounts(schema);
}

StatusOr<DescriptionImage> ReadDescription(Context& cx, const table::TableName& name) {
  const std::string path = name.PathOf(table::FileType::kDescription);
  auto bytes = os::ReadWholeFile(path);
  if (!bytes.ok()) return IoFailure(cx, bytes.status(), os::IoOp::kRead, path);
  DescriptionImage image;
  image.bytes = std::move(*bytes);
  auto header = table::DescriptionHeader::Decode(image.bytes);
  if (!header.ok()) {
    table::NameRefusedFile(cx, path);
    return header.status();
  }
  image.header = *header;
  // Anything beyond the element records is not part of the description.
  size_t end = DescriptionImage::ElementOffset(size_t{image.header.element_count} + 1);
  // A file too short for its declared records is refused, with its path named to the context; a
  // longer one is cut down to that end below.
  if (image.bytes.size() < end) {
    table::NameRefusedFile(cx, path);
    return Status(Code::kDescriptionCorrupted);
  }
  image.bytes.resize(end);
  return image;
}

StatusOr<os::File> ReplaceDescription(Context& cx, const table::TableName& name,
                                      const DescriptionImage& image) {
  // The image is checked before any file is touched, so bytes that would not parse are never
  // written.
  NX_RETURN_IF_ERROR(image.Parse().status());
  const std::string path = name.PathOf(table::FileType::kDescription);
  auto final_name = os::ResolveForCreate(path);
  if (!final_name.ok()) return IoFailure(cx, final_name.status(), os::IoOp::kOpen, path);
  // The temporary name is built from the resolved final name, so both files lie in the same
  // directory.
  const std::string temp = *final_name + ".~nw";
  {
    auto out = os::File::Create(temp, os::CreateMode::kTruncate);
    if (!out.ok()) return IoFailure(cx, out.status(), os::IoOp::kCreate, temp);
    os::OsStatus w = out->WriteAt(0, image.bytes);
    if (!w.ok()) {
      // The close result is dropped and the temporary deleted, so the write's own failure is what
      // the caller sees.
      out->Close().IgnoreError();
      os::DeleteFile(temp).IgnoreError();  // the write's failure is the result
      return IoFailure(cx, w, os::IoOp::kWrite, temp);
    }
    os::OsStatus c = out->Close();
    if (!c.ok()) {
      os::DeleteFile(temp).IgnoreError();
      return IoFailure(cx, c, os::IoOp::kClose, temp);
    }
  }
  // The gate is taken on the temporary before the commit, so the lock is already on the file that
  // becomes the description.
  auto gate = os::AcquireDestructiveGate(temp);
  if (!gate.ok()) {
    os::DeleteFile(temp).IgnoreError();
    return IoFailure(cx, gate.status(), os::IoOp::kOpen, temp);
  }
  os::OsStatus r = os::CommitReplacement(temp, *final_name);
  if (!r.ok()) {
    os::DeleteFile(temp).IgnoreError();  // gone already when the rename was done
    return IoFailure(cx, r, os::IoOp::kRename, path);
  }
  return std::move(*gate);
}

}  // namespace nx::query
