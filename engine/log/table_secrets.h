#pragma once
// Changing a table's read or write password: the token of the new password
// replaces the old one in the description header. The description is
// replaced whole (written under a new name, synced, renamed over the old one),
// so a crash leaves the old or the new description, never a mix.
//
// The table must not be open anywhere (-56 in this context, -57 elsewhere).
// The old password of the kind changed and the other password must match
// their tokens (-9).
//
// Thread rules: owner thread of the context only.

#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::log {

enum class PasswordKind { kRead, kWrite };

// |other| is the password of the other kind (write for a read password
// change, read for a write password change).
Status ChangePassword(Context& cx, std::string_view table_name, PasswordKind kind,
                      const char* other, const char* old_password, const char* new_password);

}  // namespace nx::log
