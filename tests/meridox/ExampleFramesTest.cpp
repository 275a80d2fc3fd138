// The example frames of PROTOCOL.md, read out of the document itself: each one must be exactly
// the bytes the library encodes for the values the document gives, and decode to those values.
// The document and the code cannot drift apart unnoticed.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "meridox/Codes.h"
#include "meridox/Protocol.h"

namespace meridox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The examples: a heading "#### Example: NAME", then a fenced block whose lines each hold hex
// bytes, at least two blanks, and what the bytes mean. Lines that are not so go into errors.
std::map<std::string, Bytes> Examples(const std::string& document, std::vector<std::string>& errors) {
  // A std::map keeps the examples sorted by name, so the leftovers reported at the end of the test
  // come out in name order.
  std::map<std::string, Bytes> examples;
  std::istringstream in(document);
  std::string line, name;
  bool inBlock = false;
  const std::string heading = "#### Example: ";
  while (std::getline(in, line)) {
    // Strips the CR of a CRLF line: without it a heading's name would end in '\r' and match no
    // example below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // rfind with position 0 only matches at the start, so this is a prefix test for "#### Example:
    // ".
    if (line.rfind(heading, 0) == 0) {
      name = line.substr(heading.size());
      if (examples.count(name)) errors.push_back("two examples named " + name);
      // Creates the entry even if no bytes follow, so a heading without a block is compared as
      // zero bytes instead of reported missing. A repeated name is logged as an error, and its
      // bytes are appended to the first example's bytes.
      examples[name];
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      // A fence opens a block only under a heading. The closing fence clears the name, so a second
      // block under the same heading, or any block with no heading, is skipped.
      inBlock = !inBlock && !name.empty();
      if (!inBlock) name.clear();  // an example has one block
      continue;
    }
    if (!inBlock) continue;
    // Only the text before the first two blanks is read as bytes. For example, "01 02  type and
    // seq" gives "01 02"; a line with no double blank is read whole.
    std::istringstream bytes(line.substr(0, line.find("  ")));
    for (std::string token; bytes >> token;) {
      // Each token must be exactly two hex digits, so "0x01" or "A5," is an error. The break drops
      // the rest of the line but keeps the bytes already taken from it.
      if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
          !std::isxdigit(static_cast<unsigned char>(token[1]))) {
        errors.push_back(name + ": \"" + line + "\" does not start with hex bytes");
        break;
      }
      // Two hex digits are at most 0xFF, so the cast to a byte loses nothing.
      examples[name].push_back(static_cast<std::uint8_t>(std::stoi(token, nullptr, 16)));
    }
  }
  return examples;
}

// Builds a DATA payload as the library's own builders lay it out: the header for first and flags,
// then each record appended in order.
Bytes Records(std::uint32_t first, std::uint8_t flags, const std::vector<std::string>& records) {
  Bytes payload = BuildDataHeader(first, flags);
  for (const auto& r : records) AppendRecord(payload, r);
  return payload;
}

struct Example {
  std::string name;
  FrameType type;
  std::uint8_t seq;
  // Encoded and compared with the document's bytes.
  Bytes payload;                                // built from the values the document gives
  // Runs on the payload decoded from the document's bytes, not on payload, so it checks what the
  // document's frame actually carries.
  std::function<void(const Bytes&)> decodesTo;  // checks the decoded payload against them
};

std::vector<Example> DocumentedExamples() {
  // The stream of the STREAM, CREDIT and NAK examples, driven as the library drives it, so that
  // the limits in the document are the library's.
  RecordStream first;
  // Restart's return is the window that the STREAM example must carry, 4096 at the check below.
  const std::uint32_t window = first.Restart(4, 1);

  RecordStream credited;
  credited.Restart(4, 1);
  // Two frames of eight records each (records 1 to 16) are all taken below. Freeing their cost is
  // what makes a credit due; the CREDIT example expects 5120. If no credit is due, value_or gives
  // 0 and that check fails.
  const std::vector<std::string> sixtyThree(8, std::string(63, 'c'));  // 8 x 64 of cost
  credited.OnData(4, Records(1, 0, sixtyThree));
  credited.OnData(4, Records(9, 0, sixtyThree));
  std::string record;
  for (std::uint32_t i = 1; i <= 16; ++i) credited.TakeRecord(i, record);
  const std::uint32_t credit = credited.CreditDue().value_or(0);

  RecordStream damaged;
  damaged.Restart(4, 1);
  // Ten records costing 51 each, 510 in all, are held and none is taken. Resume then asks again
  // from record 11 with the window less what is held: 4096 - 510 = 3586.
  damaged.OnData(4, Records(1, 0, std::vector<std::string>(10, std::string(50, 'd'))));  // 10 x 51
  const StreamRequest again = damaged.Resume(8);

  // The empty middle record checks that a record of zero length survives encoding and decoding.
  const std::vector<std::string> three = {"000001;12.5", "", "000003;13.0"};
  return {
      {"INIT", FrameType::kInit, 1, {kProtocolVersion},
       [](const Bytes& p) { EXPECT_EQ(p, Bytes{1}); }},
      {"INIT_ACK", FrameType::kInitAck, 1, BuildInitAck({1, 3, "MERIDOX"}),
       [](const Bytes& p) {
         const auto a = ParseInitAck(p);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->version, 1);
         EXPECT_EQ(a->recordCount, 3u);
         EXPECT_EQ(a->name, "MERIDOX");
       }},
      {"INIT_ACK of the second edition", FrameType::kInitAck, 1, BuildInitAck({2, 3, "MERIDOX", kCapCountedDeletion}),
       [](const Bytes& p) {
         const auto a = ParseInitAck(p);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->version, 2);
         EXPECT_EQ(a->recordCount, 3u);
         EXPECT_EQ(a->name, "MERIDOX");
         EXPECT_EQ(a->capabilities, kCapCountedDeletion);
       }},
      {"PING", FrameType::kPing, 2, {}, [](const Bytes& p) { EXPECT_TRUE(p.empty()); }},
      {"PONG", FrameType::kPong, 2, {0}, [](const Bytes& p) { EXPECT_EQ(p, Bytes{0}); }},
      {"COMMAND", FrameType::kCommand, 3, BuildCommand({32, 1, "1", ""}),
       [](const Bytes& p) {
         const auto c = ParseCommand(p);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->code, 32);
         EXPECT_EQ(c->value, 1);
         EXPECT_EQ(c->text1, "1");
         EXPECT_EQ(c->text2, "");
       }},
      {"RESULT", FrameType::kResult, 3, BuildResult({32, 1, 3}),
       [](const Bytes& p) {
         const auto r = ParseResult(p);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->code, 32);
         EXPECT_EQ(r->result, 1);
         EXPECT_EQ(r->value, 3);
       }},
      {"COMMAND 33 with a count", FrameType::kCommand, 9, BuildCommand({33, 1, "150", ""}),
       [](const Bytes& p) {
         const auto c = ParseCommand(p);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->code, kDeleteMemory);
         EXPECT_EQ(c->text1, "150");
       }},
      {"RESULT of command 33", FrameType::kResult, 9, BuildResult({33, 1, 1}),
       [](const Bytes& p) {
         const auto r = ParseResult(p);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->code, kDeleteMemory);
         EXPECT_EQ(r->result, kOk);
         EXPECT_EQ(r->value, 1);
       }},
      {"COMMAND with a text holding a NUL", FrameType::kCommand, 11,
       [] {
         // Written byte by byte with PayloadWriter, so the document can show a payload that
         // ParseCommand must refuse.
         PayloadWriter w;
         w.U16(kDisplayState).I32(5).U8(2).U8('5').U8(0).U8(0);
         return w.bytes();
       }(),
       [](const Bytes& p) { EXPECT_FALSE(ParseCommand(p)) << "a text holding a NUL does not fit the layout"; }},
      {"STREAM below its first record's cost", FrameType::kStream, 12, BuildStream({1, 10}),
       [](const Bytes& p) {
         const auto s = ParseStream(p);
         ASSERT_TRUE(s);
         EXPECT_EQ(s->limit, 10u);
         // The limit must stay below the cost of the DATA example's first record.
         EXPECT_LT(s->limit, RecordCost(std::string("000001;12.5").size()));
       }},
      {"STREAM", FrameType::kStream, 4, BuildStream({1, window}),
       [](const Bytes& p) {
         const auto s = ParseStream(p);
         ASSERT_TRUE(s);
         EXPECT_EQ(s->start, 1u);
         EXPECT_EQ(s->limit, 4096u);
       }},
      {"DATA", FrameType::kData, 4, Records(1, kDataEnd, three),
       [three](const Bytes& p) {
         const auto d = ParseData(p);
         ASSERT_TRUE(d);
         EXPECT_EQ(d->first, 1u);
         EXPECT_EQ(d->flags, kDataEnd);
         EXPECT_EQ(d->records, three);
       }},
      {"CREDIT", FrameType::kCredit, 4, BuildU32(credit),
       [](const Bytes& p) { EXPECT_EQ(ParseU32(p), 5120u); }},
      {"NOT_READY", FrameType::kNotReady, 7, BuildU32(2),
       [](const Bytes& p) { EXPECT_EQ(ParseU32(p), 2u); }},
      {"NAK", FrameType::kStream, 8, BuildStream(again),
       [](const Bytes& p) {
         const auto s = ParseStream(p);
         ASSERT_TRUE(s);
         EXPECT_EQ(s->start, 11u);
         EXPECT_EQ(s->limit, 3586u);
       }},
  };
}

TEST(MeridoxExampleFrames, AreWhatTheLibraryEncodesAndDecodes) {
  // Opened in binary mode, so CRs reach the parser, which strips them itself; the path macro comes
  // from the build.
  std::ifstream file(MERIDOX_PROTOCOL_DOCUMENT, std::ios::binary);
  const std::string document((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Stops here because with an empty document every example would only be reported as missing.
  ASSERT_FALSE(document.empty()) << MERIDOX_PROTOCOL_DOCUMENT;
  std::vector<std::string> errors;
  std::map<std::string, Bytes> inDocument = Examples(document, errors);
  // Compared with an empty vector, so gtest prints every parse error at once.
  EXPECT_EQ(errors, std::vector<std::string>{});

  for (const Example& e : DocumentedExamples()) {
    SCOPED_TRACE(e.name);
    const auto found = inDocument.find(e.name);
    if (found == inDocument.end()) {
      ADD_FAILURE() << "the document has no example " << e.name;
      continue;
    }
    // Copied before the erase, because erasing invalidates found. What is left in inDocument
    // afterwards are examples no code checks.
    const Bytes bytes = found->second;
    inDocument.erase(found);

    Bytes encoded;
    // If encoding fails, the test stops, because nothing below could be compared.
    ASSERT_TRUE(EncodeFrame(e.type, e.seq, e.payload, encoded));
    EXPECT_EQ(bytes, encoded) << "the document's bytes are not what the library sends";

    // A fresh decoder for each example, so bytes left over from one frame cannot run into the
    // next.
    FrameDecoder decoder;
    decoder.Push(bytes.data(), bytes.size());
    Frame frame;
    ASSERT_TRUE(decoder.Pop(frame)) << "the document's bytes are no intact frame";
    // The document's bytes must hold exactly one intact frame, with no rejected bytes and nothing
    // left pending.
    EXPECT_FALSE(decoder.Pop(frame)) << "more than one frame";
    EXPECT_EQ(decoder.TakeRejections().total(), 0u);
    EXPECT_EQ(decoder.Pending(), 0u) << "bytes after the frame";
    EXPECT_EQ(frame.type, static_cast<std::uint8_t>(e.type));
    EXPECT_EQ(frame.seq, e.seq);
    e.decodesTo(frame.payload);
  }
  // Every example in the document needs a matching entry in DocumentedExamples.
  for (const auto& [name, bytes] : inDocument) ADD_FAILURE() << "the example " << name << " is not checked";
}

}  // namespace
}  // namespace meridox
