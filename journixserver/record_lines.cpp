/*
 * Turns the collector's slot data and records into session-file text. HeaderText writes the
 * opening block of a new file, and RecordLines maps each record type to zero, one or two lines
 * through ElementLine and AttributeLine. Both share a FunctionTable: HeaderText restarts it when
 * the process changes, and RecordLines adds a function's definition line only the first time the
 * table accepts its id.
 */
#include "journixserver/record_lines.h"

#include <algorithm>
#include <cstdio>

#include "journixserver/session_file.h"
#include "platform/common/text.h"
#include "platform/registry/registry.h"

using namespace journix;

namespace jx {
namespace {

// Splits a microsecond count into unbounded hours, minutes, seconds and a six-digit fraction, then
// appends the repeat count as three more digits capped at 999; e.g. t = 3,723,000,005 and repeat 2
// give "1:02:03.000005002".
std::string Ti(uint64_t t, uint32_t repeat) {
  char b[64];
  std::snprintf(b, sizeof b, "%llu:%02u:%02u.%06u%03u", static_cast<unsigned long long>(t / 3'600'000'000ull),
                static_cast<unsigned>((t / 60'000'000ull) % 60), static_cast<unsigned>((t / 1'000'000ull) % 60),
                static_cast<unsigned>(t % 1'000'000ull), std::min<uint32_t>(repeat, 999));
  return b;
}

// Text for an exception record's code; codes not listed fall to "Undefined exception", and
// RecordLines handles 0xC0000005 itself before calling this.
const char* ExceptionText(uint32_t code) {
  switch (code) {
    case 0x80000002: return "Datatype missalignment";
    case 0x80000003: return "Breakpoint";
    case 0x80000004: return "A trace trap or other single-instruction mechanism signaled that one instruction has been executed";
    case 0xC0000006: return "Access a page that was not present, and the system was unable to load the page";
    case 0xC000001D: return "Execute an invalid instruction";
    case 0xC0000025: return "Continue execution after a noncontinuable exception occurred";
    case 0xC0000026: return "An exception handler returned an invalid disposition to the exception dispatcher";
    case 0xC000008C: return "Array bounds exceeded";
    case 0xC000008D: return "Float-point operand is denormal";
    case 0xC000008E: return "Float-point division by zero";
    case 0xC000008F: return "Float-point inexact decimal fraction";
    case 0xC0000090: return "Float-point invalid operation";
    case 0xC0000091: return "Float-point operation overflow";
    case 0xC0000092: return "Float-point operation overflowed or underflowed stack";
    case 0xC0000093: return "Float-point operation underflow";
    case 0xC0000094: return "Integer operation division by zero";
    case 0xC0000095: return "Integer operation overflow";
    case 0xC0000096: return "Execute an instruction whose operation is not allowed in the current machine mode";
    case 0xC00000FD: return "The thread used up its stack";
    default: return "Undefined exception";
  }
}

std::string Num(long long v) { return std::to_string(v); }

}  // namespace

// Always eight hex digits after the 0x prefix, so 31 becomes "0x0000001f".
std::string Hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

std::string HeaderText(const HeaderContext& c, const SlotInfo& s, FunctionTable& ft, const std::string& tname,
                       const std::string& mname) {
  // Lines are appended in file order: version, a size line of zeros, optional time zone and
  // offset, the header, then thread, module and function definitions, and the closing line last.
  std::string h;
  h += ElementLine(Element::LogSession, {qx::Format("%d.%d.%d.%d", c.version.major, c.version.minor,
                                                    c.version.release, c.version.build)});
  h += SizeLine(0, 0);
  // Written only when a snapshot exists and reports ok; each transition date is formatted from
  // five of its fields.
  if (c.tz && c.tz->ok) {
    const auto& z = *c.tz;
    h += ElementLine(Element::TimeZone,
                     {Num(z.id), Num(z.bias), z.stname,
                      qx::Format("%d.%d.%02d %02d:%02d", z.st[0], z.st[1], z.st[2], z.st[3], z.st[4]), Num(z.stbias),
                      z.dlname, qx::Format("%d.%d.%02d %02d:%02d", z.dl[0], z.dl[1], z.dl[2], z.dl[3], z.dl[4]),
                      Num(z.dlbias)});
  }
  if (c.hasOffset) h += ElementLine(Element::TimeOffset, {Num(c.offset)});
  const MicroTime& st = c.start;
  // The start fraction joins milliseconds and extra microseconds into six digits: 123 ms and 456
  // µs give ".123456".
  h += ElementLine(Element::Header,
                   {s.program, s.folder, Hex8(s.pid),
                    qx::Format("%02d.%02d.%04d %02d:%02d:%02d.%06d", st.time.day, st.time.month, st.time.year,
                               st.time.hour, st.time.minute, st.time.second,
                               st.time.milliseconds * 1000 + static_cast<int>(st.micro)),
                    s.descPresent ? s.description : "", tname, mname, s.project});
  ForEachThread(s.threads, s.threadsUsed, [&](uint32_t tid, const std::string& name) {
    h += ElementLine(Element::Thread, {Hex8(tid), name});
  });
  ForEachModule(s.modules, s.modulesUsed, [&](const ModuleEntry& m) {
    h += ElementLine(Element::Module, {Hex8(m.handle), Num(static_cast<int>(m.size)), m.name, m.folder});
  });
  // The same process's table already holds names the file needs, so they are listed again; for
  // another process the table is emptied and claimed for this pid.
  if (ft.owner == s.pid) {
    ft.ForEach([&](uint32_t id, const std::string& name) { h += ElementLine(Element::Function, {Hex8(id), name}); });
  } else {
    ft = FunctionTable{};
    ft.owner = s.pid;
  }
  h += kClosingLine;
  return h;
}

std::string RecordLines(FunctionTable& functions, const SlotInfo& s, const TakenRecord& r, uint32_t& msgs,
                        uint32_t& errs) {
  const RecordView& v = r.view;
  const uint32_t type = v.type;
  const std::string th = Hex8(v.threadId);
  const std::string md = Hex8(ModuleHandleAt(s, v.moduleOffset));
  // Only record types numbered up to kThreadNamed carry the repeat count into the time; other
  // types always end in 000.
  const uint32_t repeat = type <= kThreadNamed ? r.repeat : 0;
  const std::string ti = Ti(v.timeStamp, repeat);
  // Indexed by type - 1 for the three plain levels and by type - kInfoAttr for their attribute
  // variants.
  static const char* const kLevel[] = {"info", "warning", "error"};
  // msgs and errs are assigned only on branches that write a message; other branches leave the
  // caller's values as they were.
  switch (type) {
    case kInfo:
    case kWarning:
    case kError:
      msgs = 1;
      errs = type == kError;
      return ElementLine(Element::Msg, {th, md, kLevel[type - 1], ti}, v.text);
    case kEnter:
    case kLeave: {
      const char* ty = type == kEnter ? "functionenter" : "functionleave";
      std::string out, text(v.text);
      // With a function id, an unprofiled namespace writes and counts nothing; otherwise a
      // Function line precedes the message only when Add accepts the id, and the message then
      // carries the id with empty text.
      if (v.functionId != 0) {
        if (!IsNamespaceProfiled(text)) return {};
        if (functions.Add(v.functionId, text)) out += ElementLine(Element::Function, {Hex8(v.functionId), text});
        text.clear();
      }
      msgs = 1;
      out += ElementLine(Element::NetMsg, {th, md, Hex8(v.functionId), Hex8(v.word16), ty, ti}, text);
      return out;
    }
    case kThreadNamed:
      return ElementLine(Element::Thread, {th, ThreadNameInTable(s.threads, s.threadsUsed, v.threadId)});
    case kProcessAttr:
      return AttributeLine(Element::Process, {Hex8(s.pid)}, v.attrName, v.attrValue);
    case kThreadAttr:
      return AttributeLine(Element::Thread, {Hex8(v.word16)}, v.attrName, v.attrValue);
    case kModuleAttr:
      return AttributeLine(Element::Module, {Hex8(ModuleHandleAt(s, v.word20))}, v.attrName, v.attrValue);
    case kInfoAttr:
    case kWarningAttr:
    case kErrorAttr:
      msgs = 1;
      errs = type == kErrorAttr;
      return AttributeLine(Element::Msg, {th, md, kLevel[type - kInfoAttr], ti}, v.attrName, v.attrValue, v.text);
    case kException: {
      const uint32_t code = v.words48[0], flags = v.words48[1], addr = v.words48[2];
      // For this code the text says write when the fourth word is nonzero, and the fifth word is
      // the address touched; both are also written as fields.
      if (code == 0xC0000005u) {
        const std::string text = qx::Format("Access violation at address 0x%08x. %s of address 0x%08x", addr,
                                            v.words48[3] ? "Write" : "Read", v.words48[4]);
        return ElementLine(Element::Exception,
                           {th, md, ti, Hex8(code), Hex8(flags), Hex8(addr), Num(static_cast<int>(v.words48[3])),
                            Hex8(v.words48[4])},
                           text);
      }
      const std::string text = qx::Format("%s. At address 0x%08x", ExceptionText(code), addr);
      return ElementLine(Element::Exception, {th, md, ti, Hex8(code), Hex8(flags), Hex8(addr)}, text);
    }
    case kRegistryValue: {
      // Root, key path and value name are joined by backslashes, the type follows in parentheses,
      // and two backslashes separate the data; the whole text is cut to 1024 bytes.
      std::string text = std::string(v.rootName) + "\\" + std::string(v.keyPath) + "\\" + std::string(v.valueName) +
                         " (" + qx::reg::TypeName(v.words48[0]) + ") \\\\ " + std::string(v.valueData);
      if (text.size() > 1024) text.resize(1024);
      msgs = 1;
      return ElementLine(Element::Msg, {th, md, "reg", ti}, text);
    }
    // Unknown record types write nothing.
    default:
      return {};
  }
}

}  // namespace jx
