#pragma once
// The key searches of record changes (the unique check and the largest value
// of a counted key) answered through the indexes and the log digest. Installed
// as the record layer's KeySearch when the library loads; an element without
// a valid index falls back to the record layer's scan.
//
// Thread rules: owner thread of the context only.

namespace nx::query {

// Installs the index search (idempotent).
void InstallIndexKeySearch();

}  // namespace nx::query
