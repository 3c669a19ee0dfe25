#pragma once
// The fuzzing step of the client's reply target, shared with the test that
// replays its corpus: a scripted loopback server (client/testing/peer.h)
// answers one request with the input's message, and the request's export
// parses it into callers' buffers of exactly the sizes it was given.
//
// Input: byte 0 picks the export (modulo the number of exports), bytes 1-2
// the capacity of the caller's buffer (16-bit little-endian, modulo 4,097),
// the rest is the reply message as the server sends it (from its "1q"
// header on), cut into packets by the server.
//
// Each input runs on a fresh connection (init, login, the request, done):
// the export must give 0 or more or a negative code and write nothing past
// the buffers (AddressSanitizer watches them), and every wait ends.

#include <cstdint>
#include <span>
#include <string>

namespace nxc::fuzz {

// The broken invariant, or an empty string.
std::string FuzzReplyProblem(std::span<const uint8_t> input);

}  // namespace nxc::fuzz
