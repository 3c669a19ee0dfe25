// QBE2SQL: the query-by-example translator (sql/qbe) behind the C interface.
#include <algorithm>
#include <cstring>

#include "nxsql.h"
#include "sql/qbe/qbe.h"

extern "C" NXSQLAPI int32_t QBE2SQL(const char* text, TQBEERRORFUNC error_func,
                                    TQBEOUTPUTFUNC output_func) {
  using namespace nx::sql::qbe;
  // Each callback is adapted to the C types only when given; otherwise an empty sink goes to
  // Translate.
  try {
    ErrorSink on_error;
    if (error_func != nullptr) {
      on_error = [error_func](int32_t line, int32_t number, const std::string& name) {
        TQbeErrorName counted{};
        // The name is cut to the fixed size of Text, and Length holds the count of bytes actually
        // copied.
        counted.Length = static_cast<uint8_t>(std::min(name.size(), sizeof counted.Text));
        std::memcpy(counted.Text, name.data(), counted.Length);
        TQbeErrorRec rec{line, number, &counted};
        return error_func(&rec);
      };
    }
    OutputSink on_output;
    if (output_func != nullptr) {
      on_output = [output_func](char c) { return output_func(static_cast<uint8_t>(c)); };
    }
    return Translate(text, on_error, on_output);
  } catch (...) {
    return -1;
  }
}
