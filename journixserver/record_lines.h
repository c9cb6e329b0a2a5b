#pragma once
// The lines the collector makes from the channel: the header of a new
// session file and the line or lines of one record, in the session-file
// format (session_file.h).
#include <cstdint>
#include <string>

#include "journixserver/core.h"
#include "journixserver/function_names.h"
#include "journixserver/server_channel.h"
#include "journixserver/slot_view.h"
#include "journixserver/timezone.h"

namespace jx {

struct HeaderContext {
  ServerVersion version;
  const TimeZoneSnapshot* tz = nullptr;
  bool hasOffset = false;
  int64_t offset = 0;  // the time sync's, all 64 bits
  MicroTime start;     // the slot's
};

// The header of a new session file, up to and including the closing line.
// The function names are listed when the table is the same process's, else
// it starts afresh for it.
std::string HeaderText(const HeaderContext& h, const SlotInfo& s, FunctionTable& functions, const std::string& tname,
                       const std::string& mname);
// The line(s) a record writes; counts the messages and errors it adds.
// Empty when it writes none.
std::string RecordLines(FunctionTable& functions, const SlotInfo& s, const TakenRecord& r, uint32_t& msgs,
                        uint32_t& errs);

std::string Hex8(uint32_t v);

}  // namespace jx
