#pragma once
// Temporary files of a context, in its temporary files directory, with 8.3
// names unique per context: eight letters "AAAAAAAA" raised by the low 32 bits
// of the tick count, one hexadecimal digit per letter (the last letter plus
// the lowest 4 bits, the one before it plus the next 4 bits, ...), and the
// extension "~" followed by the two context letters. Names are created in
// lower case ("aaaaapkc.~ab"), as every new file of the engine; they are
// matched without regard to case. When the name exists, the last letter is
// raised by one and creation tried again; past 'z' it carries into the letter
// before it (so a burst of files within one tick never runs out of names),
// for up to 4,096 names.
//
// Because the extension carries the context number and the number is claimed
// machine-wide (engine/os/claims.h), two live contexts never share a name, and
// the files matching a context's extension are leftovers of a dead owner once
// that context holds the number.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <string>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/file_table.h"

namespace nx::io {

// The file name (no directory) for |ticks| and context |letters| ("AB").
std::string TempFileName(uint32_t ticks, std::string_view letters);

// The pattern matching every temporary file of context |letters|: "*.~ab".
std::string TempFilePattern(std::string_view letters);

// Creates a new temporary file in the context's temporary files directory and
// enters it in the open-file table; |path| receives its full name.
StatusOr<FileId> CreateTempFile(Context& cx, std::string* path = nullptr);

// Deletes every file of the temporary files directory matching the context's
// pattern (files that cannot be deleted are left; a missing directory is
// nothing to do). Files of this context still open should be closed first.
void DeleteContextTempFiles(Context& cx);

}  // namespace nx::io
