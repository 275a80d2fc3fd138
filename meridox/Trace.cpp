/*
 * Sends trace lines to one shared output, chosen either by the MERIDOX_TRACE variable (Configure)
 * or by a file the program names (SetFile). A named file holds until SetFile is given null or
 * empty. All output state sits behind one mutex, and an atomic flag mirrors whether there is an
 * output, so Line and FrameLine return without locking when tracing is off. Line stamps each entry
 * with seconds and milliseconds since g_start and flushes it. FrameLine decodes a frame's payload
 * by type into a short detail string for Line, and Quote makes text printable and bounded.
 */
#include "meridox/Trace.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "meridox/Protocol.h"

namespace meridox {
namespace {

std::mutex g_traceMutex;
std::FILE* g_out = nullptr;  // null: tracing off
// True only for files opened here, so CloseOutput never closes stderr.
bool g_ownFile = false;
std::string g_destination;  // where g_out writes: a file name or "stderr"
bool g_named = false;       // the program named the file: MERIDOX_TRACE does not count
// Mirrors g_out != nullptr but is read without the lock, so it is only a hint; Line checks g_out
// again under the mutex.
std::atomic<bool> g_on{false};
const auto g_start = std::chrono::steady_clock::now();

void CloseOutput() {
  if (g_ownFile && g_out) std::fclose(g_out);
  g_out = nullptr;
  g_ownFile = false;
  g_destination.clear();
}

void UseStderr() {
  g_out = stderr;
  g_destination = "stderr";
}

}  // namespace

void Trace::Configure() {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  if (g_named) return;
  // With the variable unset, the output stays closed and g_on becomes false.
  CloseOutput();
  const char* v = std::getenv("MERIDOX_TRACE");
  if (v) {
    if (*v == '\0' || std::strcmp(v, "1") == 0 || std::strcmp(v, "stderr") == 0) {
      UseStderr();
    } else if ((g_out = OpenTraceFile(v)) != nullptr) {
      g_ownFile = true;
      g_destination = v;
    } else {
      // A file that cannot be opened falls back to standard error, so the trace is not lost.
      UseStderr();
    }
  }
  g_on = g_out != nullptr;
}

bool Trace::SetFile(const char* path) {
  // Configure takes the mutex itself, so g_named is cleared in its own locked scope; locking twice
  // would deadlock on this non-recursive mutex.
  if (!path || !*path) {
    {
      std::lock_guard<std::mutex> lock(g_traceMutex);
      g_named = false;
    }
    Configure();
    return true;
  }
  // The file is opened before locking and before the old output is closed, so a failed open leaves
  // the trace as it was.
  std::FILE* file = OpenTraceFile(path);
  if (!file) return false;
  std::lock_guard<std::mutex> lock(g_traceMutex);
  CloseOutput();
  g_out = file;
  g_ownFile = true;
  g_destination = path;
  g_named = true;
  g_on = true;
  return true;
}

std::string Trace::Destination() {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  return g_destination;
}

bool Trace::On() { return g_on.load(std::memory_order_relaxed); }

void Trace::Line(const char* format, ...) {
  if (!On()) return;
  std::lock_guard<std::mutex> lock(g_traceMutex);
  // The output may have been closed between the unlocked On check and taking the lock.
  if (!g_out) return;
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - g_start).count();
  // Example: ms 12345 prints "meridox       12.345 ".
  std::fprintf(g_out, "meridox %8lld.%03lld ", ms / 1000, ms % 1000);
  va_list args;
  va_start(args, format);
  std::vfprintf(g_out, format, args);
  va_end(args);
  std::fputc('\n', g_out);
  std::fflush(g_out);
}

std::string Trace::Quote(const char* text, std::size_t max) {
  if (!text) return "(null)";
  std::string out = "\"";
  std::size_t i = 0;
  for (; i < max && text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Control bytes, DEL, the quote and the backslash become \xNN, so an entry stays on one line.
    // Bytes of 0x80 and above pass through unchanged.
    if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  // Example: "abcdef" with max 4 gives "abcd" in quotes, followed by ....
  if (i == max) out += "...";  // bounded: the rest, if any, is not read
  return out;
}

void Trace::FrameLine(const char* direction, const Frame& f) {
  if (!On()) return;
  // Stays empty when the payload does not parse or the type is unknown, so the line still shows
  // seq and len.
  char detail[160] = "";
  switch (static_cast<FrameType>(f.type)) {
    case FrameType::kCommand:
      if (auto c = ParseCommand(f.payload))
        std::snprintf(detail, sizeof detail, " code=%u value=%d text1=%s text2=%s", c->code, c->value,
                      Quote(c->text1.c_str(), kTextMax).c_str(), Quote(c->text2.c_str(), kTextMax).c_str());
      break;
    case FrameType::kResult:
      if (auto r = ParseResult(f.payload))
        std::snprintf(detail, sizeof detail, " code=%u result=%d value=%d", r->code, r->result, r->value);
      break;
    case FrameType::kStream:
      if (auto s = ParseStream(f.payload)) std::snprintf(detail, sizeof detail, " start=%u limit=%u", s->start, s->limit);
      break;
    case FrameType::kCredit:
    case FrameType::kNotReady:
      // Both types carry a single u32; only the label differs.
      if (auto v = ParseU32(f.payload)) std::snprintf(detail, sizeof detail, " %s=%u",
                                                      f.type == static_cast<std::uint8_t>(FrameType::kCredit) ? "limit" : "index", *v);
      break;
    case FrameType::kData:
      if (auto d = ParseData(f.payload))
        std::snprintf(detail, sizeof detail, " first=%u records=%u%s", d->first, static_cast<unsigned>(d->records.size()),
                      (d->flags & kDataEnd) ? " end" : "");
      break;
    case FrameType::kInitAck:
      if (auto a = ParseInitAck(f.payload))
        std::snprintf(detail, sizeof detail, " version=%u records=%u name=%s", a->version, a->recordCount,
                      Quote(a->name.c_str(), kNameMax).c_str());
      break;
    default:
      break;
  }
  Line("%s %s seq=%u len=%u%s", direction, FrameTypeName(f.type), f.seq, static_cast<unsigned>(f.payload.size()), detail);
}

}  // namespace meridox
