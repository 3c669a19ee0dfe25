// Exports that work locally: last codes, the typed return value, dates and
// parameter substitution.
#include "client/requests/local.h"
#include "client/wire/status.h"
#include "nxclient.h"

// Each export forwards to its nxc function and adds only the C linkage and the casts.
extern "C" NXCAPI int32_t SQLLASTERRORSERV(void) { return nxc::LastErrorServ(); }
extern "C" NXCAPI int32_t SQLNXERRORSERV(void) { return nxc::NxErrorServ(); }
extern "C" NXCAPI int32_t SQLLASTRECCOUNTSERV(void) { return nxc::LastRecCountServ(); }
extern "C" NXCAPI NXSRVRESULTS* SQLGETRESULTSPTR(void) {
  return reinterpret_cast<NXSRVRESULTS*>(nxc::ResultsPtr());
}
extern "C" NXCAPI NXSRVVALUE* SQLGETVALUEPTR(void) {
  return reinterpret_cast<NXSRVVALUE*>(nxc::ValuePtr());
}
extern "C" NXCAPI int32_t SQLRETCODETYPESERV(void) { return nxc::RetCodeType(); }
extern "C" NXCAPI int32_t SQLRETCODEASBYTESERV(void) {
  // The width exports differ only in the byte count and the cast: if RetCodeAsInteger(2) gives low
  // bits 0xFFFE, the integer export returns -2 and the word export returns 65534.
  return static_cast<uint8_t>(nxc::RetCodeAsInteger(1));
}
extern "C" NXCAPI int32_t SQLRETCODEASINTEGERSERV(void) {
  return static_cast<int16_t>(nxc::RetCodeAsInteger(2));
}
extern "C" NXCAPI int32_t SQLRETCODEASWORDSERV(void) {
  return static_cast<uint16_t>(nxc::RetCodeAsInteger(2));
}
extern "C" NXCAPI int32_t SQLRETCODEASLONGSERV(void) {
  // The cast through uint32_t keeps the low 32 bits as they are, in signed form.
  return static_cast<int32_t>(static_cast<uint32_t>(nxc::RetCodeAsInteger(4)));
}
extern "C" NXCAPI uint32_t SQLRETCODEASDWORDSERV(void) {
  return static_cast<uint32_t>(nxc::RetCodeAsInteger(4));
}
extern "C" NXCAPI double SQLRETCODEASDOUBLESERV(void) { return nxc::RetCodeAsDouble(); }
extern "C" NXCAPI int32_t SQLRETCODEASSTRINGSERV(char* buffer, int32_t size) {
  return nxc::RetCodeAsString(buffer, size);
}
extern "C" NXCAPI int32_t SQLRETCODEASARRAYSERV(void* buffer, int32_t size) {
  return nxc::RetCodeAsArray(buffer, size);
}
extern "C" NXCAPI int32_t SQLCLEARRETCODESERV(void) { return nxc::ClearRetCode(); }

extern "C" NXCAPI int32_t SQLDATETOWORD(const TNxDate* date) {
  // A null date gives 0 instead of a day number.
  if (!date) return 0;
  nxc::CalendarDate d;
  d.day = date->day;
  d.month = date->month;
  d.year = date->year;
  return nxc::DateToWord(d);
}

extern "C" NXCAPI int32_t SQLWORDTODATE(int32_t day_number, TNxDate* date) {
  if (!date) return nxc::kNoArgument;
  nxc::CalendarDate d;
  // A day number of 0 or less fails with -1 without calling WordToDate.
  bool ok = day_number > 0 && nxc::WordToDate(static_cast<uint32_t>(day_number), &d);
  date->day = d.day;
  date->month = d.month;
  date->year = d.year;
  return ok ? 0 : -1;
}

extern "C" NXCAPI int32_t SQLSUBSTPARMSERV(const char* text, int32_t length, const char* format,
                                           char* buffer, int32_t size, int32_t* length_out) {
  // SubstParm does all the work, including writing the length through length_out.
  return nxc::SubstParm(text, length, format, buffer, size, length_out);
}
