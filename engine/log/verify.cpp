#include "engine/log/verify.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/io_failure.h"
#include "engine/os/file.h"
#include "engine/record/record_image.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/description.h"
#include "engine/table/element_record.h"
#include "engine/table/password_token.h"
#include "engine/table/schema.h"
#include "engine/table/table_name.h"

namespace nx::log {
namespace {

using table::FileType;
using table::LogEntry;
using table::LogNumberHeader;

// Appends findings to nxvrfy.log and remembers the first one's code.
class Findings {
 public:
  Findings(std::string path, bool go_on) : path_(std::move(path)), go_on_(go_on) {}
  // Gives false when the check must stop.
  bool Add(Code code, const std::string& line) {
    auto f = os::File::Open(path_, os::Access::kReadWrite);
    if (!f.ok()) f = os::File::Create(path_, os::CreateMode::kTruncate);
    if (f.ok()) {
      auto size = f->Size();
      std::string text = line + "\n";
      if (size.ok()) {
        f->WriteAt(*size, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                                   text.size()))
            .IgnoreError();  // the finding's code is reported either way
      }
    }
    if (first_.ok()) first_ = Status(code);
    return go_on_;
  }
  Status result() const { return first_; }

 private:
  std::string path_;
  bool go_on_;
  Status first_;
};

std::string Format(const char* fmt, const std::string& name, long a = 0, long b = 0, long c = 0,
                   long d = 0) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, name.c_str(), a, b, c, d);
  return buf;
}

}  // namespace

Status VerifyTableLog(Context& cx, std::string_view table_name, const char* read_password,
                      const char* write_password, uint32_t flags) {
  NX_ASSIGN_OR_RETURN(table::TableName n, table::CanonicalName(table_name));
  std::string desc_path = n.PathOf(FileType::kDescription);
  auto desc = os::ReadWholeFile(desc_path);
  if (!desc.ok()) {
    return RecordIoFailure(&cx, desc.status().sys_code(), static_cast<int>(os::IoOp::kOpen),
                           desc_path);
  }
  NX_ASSIGN_OR_RETURN(table::DescriptionHeader h, table::DescriptionHeader::Decode(*desc));
  if (table::MakeToken(read_password) != h.read_token ||
      table::MakeToken(write_password) != h.write_token)
    return Status(Code::kAccessDenied);
  std::vector<table::StoredElement> elements;
  for (size_t i = 0; i < h.element_count; ++i) {
    size_t at = table::DescriptionHeader::kSize + i * table::StoredElement::kSize;
    if (at + table::StoredElement::kSize > desc->size()) return Status(Code::kDescriptionCorrupted);
    NX_ASSIGN_OR_RETURN(table::StoredElement e,
                        table::StoredElement::Decode(std::span<const uint8_t>(*desc).subspan(at)));
    elements.push_back(std::move(e));
  }
  NX_ASSIGN_OR_RETURN(table::TableSchema schema, table::SchemaFromDescription(h, elements));

  auto ndn = os::ReadWholeFile(n.PathOf(FileType::kLogNumbers));
  auto ndr = os::ReadWholeFile(n.PathOf(FileType::kLogRecords));
  if (!ndn.ok() && !ndr.ok()) return Status::Ok();  // no log: nothing to check
  if (!ndn.ok() || !ndr.ok()) return Status(Code::kLogCorrupted);
  auto head = LogNumberHeader::Decode(*ndn);
  auto rhead = table::LogRecordHeader::Decode(*ndr);
  if (!head.ok() || !rhead.ok() || rhead->stored_length != schema.stored_length())
    return Status(Code::kLogCorrupted);

  Findings found(n.dir + "nxvrfy.log", flags & kVerifyContinue);
  const std::string name = n.Full();
  size_t stored = schema.stored_length();
  long held_entries = static_cast<long>((ndn->size() - LogNumberHeader::kSize) / LogEntry::kSize);
  long held_images = static_cast<long>((ndr->size() - table::LogRecordHeader::kSize) / stored);
  if (held_entries < static_cast<long>(head->entries()) ||
      held_images < static_cast<long>(head->images())) {
    found.Add(Code::kLogCorrupted,
              Format("VrfyDiff '%s' : broken links N=%ld : R=%ld || N#=%ld : R#=%ld", name,
                     static_cast<long>(head->entries()), static_cast<long>(head->images()),
                     held_entries, held_images));
    return found.result();
  }
  uint32_t next_slot = 1;
  for (uint32_t i = 0; i < head->entries(); ++i) {
    LogEntry e = LogEntry::Decode(std::span<const uint8_t>(*ndn)
                                      .subspan(LogNumberHeader::kSize + 6ull * i)
                                      .first<LogEntry::kSize>());
    if (e.record < 1 || e.record > head->highest) {
      if (!found.Add(Code::kLogCorrupted,
                     Format("VrfyDiff '%s' : too big recno %ld", name, static_cast<long>(e.record))))
        break;
      continue;
    }
    if (e.slot == 0) continue;
    std::vector<uint8_t> image;
    if (e.slot == next_slot) {
      size_t at = table::LogRecordHeader::kSize + (e.slot - 1ull) * stored;
      image.assign(ndr->begin() + static_cast<long>(at),
                   ndr->begin() + static_cast<long>(at + stored));
    }
    ++next_slot;
    if (image.empty() || LoadLe24(image.data()) != e.record) {
      if (!found.Add(Code::kLogCorrupted, Format("VrfyDiff '%s' : bad differ <%ld:%ld>", name,
                                                 static_cast<long>(i + 1),
                                                 static_cast<long>(e.slot))))
        break;
      continue;
    }
    record::ScrambleRecord(image, h.crypto_token, e.record, static_cast<uint32_t>(stored));
    if (!record::CheckDomains(schema, std::span<const uint8_t>(image).subspan(3)).ok()) {
      if (!found.Add(Code::kLogDomain,
                     Format("VrfyDiff '%s' : domain %ld", name, static_cast<long>(e.record))))
        break;
    }
  }
  return found.result();
}

}  // namespace nx::log
