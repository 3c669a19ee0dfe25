/*
 * Maps errno values from socket calls to fixed texts in the style of the original platform's
 * socket errors. A failure's Status carries these texts in place of system messages.
 * SocketErrorText searches a fixed table in order and returns the first match, and
 * HostNotFoundText gives the one resolver failure the table cannot express.
 */
#include "client/transport/socket_errors.h"

#include <cerrno>

namespace nxc {
namespace {

// One errno value and the text shown for it.
struct Entry {
  int err;
  const char* text;
};

// Where two errno names share one value, as EWOULDBLOCK and EAGAIN do on Linux, the single entry
// serves both.
constexpr Entry kEntries[] = {
    {EINTR, "[WSAEINTR] Interrupted function call"},
    {EBADF, "[WSAEBADF] Bad file descriptor"},
    {EACCES, "[WSAEACCES] Permission denied"},
    {EFAULT, "[WSAEFAULT] Bad address"},
    {EINVAL, "[WSAEINVAL] Invalid argument"},
    {EMFILE, "[WSAEMFILE] Too many open files"},
    {EWOULDBLOCK, "[WSAEWOULDBLOCK] Resource temporarily unavailable"},
    {EINPROGRESS, "[WSAEINPROGRESS] Operation now in progress"},
    {EALREADY, "[WSAEALREADY] Operation already in progress"},
    {ENOTSOCK, "[WSAENOTSOCK] Socket operation on non-socket"},
    {EDESTADDRREQ, "[WSAEDESTADDRREQ] Destination address required"},
    {EMSGSIZE, "[WSAEMSGSIZE] Message too long"},
    {EPROTOTYPE, "[WSAEPROTOTYPE] Protocol wrong type for socket"},
    {ENOPROTOOPT, "[WSAENOPROTOOPT] Bad protocol option"},
    {EPROTONOSUPPORT, "[WSAEPROTONOSUPPORT] Protocol not supported"},
    {ESOCKTNOSUPPORT, "[WSAESOCKTNOSUPPORT] Socket type not supported"},
    {EOPNOTSUPP, "[WSAEOPNOTSUPP] Operation not supported"},
    {EPFNOSUPPORT, "[WSAEPFNOSUPPORT] Protocol family not supported"},
    {EAFNOSUPPORT, "[WSAEAFNOSUPPORT] Address family not supported by protocol family"},
    {EADDRINUSE, "[WSAEADDRINUSE] Address already in use"},
    {EADDRNOTAVAIL, "[WSAEADDRNOTAVAIL] Cannot assign requested address"},
    {ENETDOWN, "[WSAENETDOWN] Network is down"},
    {ENETUNREACH, "[WSAENETUNREACH] Network is unreachable"},
    {ENETRESET, "[WSAENETRESET] Network dropped connection on reset"},
    {ECONNABORTED, "[WSAECONNABORTED] Software caused connection abort"},
    {ECONNRESET, "[WSAECONNRESET] Connection reset by peer"},
    {EPIPE, "[WSAECONNRESET] Connection reset by peer"},
    {ENOBUFS, "[WSAENOBUFS] No buffer space available"},
    {EISCONN, "[WSAEISCONN] Socket is already connected"},
    {ENOTCONN, "[WSAENOTCONN] Socket is not connected"},
    {ESHUTDOWN, "[WSAESHUTDOWN] Cannot send after socket shutdown"},
    {ETIMEDOUT, "[WSAETIMEDOUT] Connection timed out"},
    {ECONNREFUSED, "[WSAECONNREFUSED] Connection refused"},
    {EHOSTDOWN, "[WSAEHOSTDOWN] Host is down"},
    {EHOSTUNREACH, "[WSAEHOSTUNREACH] No route to host"},
};

}  // namespace

// Linear search over the whole table. A value that is not listed, 0 included, gives "Unknown
// error".
std::string SocketErrorText(int errno_value) {
  for (const Entry& e : kEntries) {
    if (e.err == errno_value) return e.text;
  }
  return "Unknown error";
}

std::string HostNotFoundText() { return "[WSAHOST_NOT_FOUND] Host not found"; }

}  // namespace nxc
