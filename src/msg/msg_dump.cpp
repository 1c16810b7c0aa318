/*
 * Renders a compound file as indented text: every storage with its class id, every stream with its
 * size, and for message, embedded-message and recipient or attachment storages the decoded
 * property stream. Both public entry points initialize libgsf once, open the data from memory or
 * from a file, and hand it to DumpInput, which wraps it as an MSOLE compound file and starts a
 * Dumper at the root. Dumper walks storages depth first in name order, appending to its `out`
 * string; each property entry shows fixed-size values inline and reads variable-size values from
 * the substream named after the tag. Reads are capped per stream and nesting is bounded.
 */
#include "msg/msg_dump.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "mail/unicode.h"
#include "msg/byte_io.h"
#include "msg/gsf_ptr.h"
#include "msg/property_tags.h"

namespace vantix::msg {

using mail::AppendUtf8;
using mail::DecodeUtf8;
using mail::Utf16LeToUtf8;

// call_once makes concurrent first calls run gsf_init exactly once.
void EnsureGsfInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}

namespace {

// ReadAll silently truncates any longer stream to this many bytes.
constexpr std::size_t kMaxRead = 16u << 20;  // never read more than this of one stream
constexpr std::size_t kMaxShownChars = 300;
constexpr std::size_t kMaxShownBytes = 32;
constexpr int kMaxDepth = 64;

// Upper-case hex padded with zeros to `digits`; the 24-byte buffer holds the 16 digits of a full
// 64-bit value.
std::string Hex(std::uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// The first three fields are read little-endian and the last eight bytes printed in order, with a
// dash after the tenth byte, giving the usual braced GUID text.
std::string ClsidText(const guint8* c) {
  auto le = [&](int at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | c[at + i];
    return Hex(v, 2 * n);
  };
  std::string out = "{" + le(0, 4) + "-" + le(4, 2) + "-" + le(6, 2) + "-";
  for (int i = 8; i < 16; ++i) {
    if (i == 10) out += "-";
    out += Hex(c[i], 2);
  }
  return out + "}";
}

// Printable form of text: control characters escaped, long text cut with its length noted.
std::string Quote(std::string_view utf8) {
  const std::vector<char32_t> cps = DecodeUtf8(utf8);
  std::string out = "\"";
  for (std::size_t i = 0; i < cps.size() && i < kMaxShownChars; ++i) {
    const char32_t c = cps[i];
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + static_cast<char>(c);
    else if (c < 0x20 || c == 0x7F)
      out += "\\x" + Hex(c, 2);
    else
      AppendUtf8(out, c);
  }
  out += "\"";
  // Text longer than the shown limit is cut at 300 code points and followed by its full length in
  // characters.
  if (cps.size() > kMaxShownChars) out += " (" + std::to_string(cps.size()) + " characters)";
  return out;
}

// At most 32 bytes are shown, followed by "..." when more exist.
std::string HexBytes(std::string_view b) {
  std::string out;
  for (std::size_t i = 0; i < b.size() && i < kMaxShownBytes; ++i)
    out += Hex(static_cast<unsigned char>(b[i]), 2);
  if (b.size() > kMaxShownBytes) out += "...";
  return out;
}

// A negative size is refused; a stream larger than kMaxRead is read only up to that cap.
std::string ReadAll(GsfInput* in) {
  const gsf_off_t size = gsf_input_size(in);
  if (size < 0) throw DumpError("stream with a negative size");
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), kMaxRead);
  std::string data(n, '\0');
  if (n > 0 && !gsf_input_read(in, n, reinterpret_cast<guint8*>(data.data())))
    throw DumpError(std::string("cannot read stream ") +
                    (gsf_input_name(in) ? gsf_input_name(in) : "?"));
  return data;
}

// Chooses the property stream's header size: 32 bytes for Root, 24 for Embedded, 8 for RowObject,
// and Other is not decoded.
enum class Kind { Root, Embedded, RowObject, Other };

struct Child {
  std::string name;
  GPtr<GsfInput> input;
  bool storage;
};

class Dumper {
 public:
  std::string out;

  // Lists child storages and streams in name order, recursing into storages first, then decodes
  // this storage's own property stream after all its children have been printed.
  void Storage(GsfInfile* dir, const std::string& name, Kind kind, int depth) {
    if (depth > kMaxDepth) throw DumpError("storages nested too deeply");
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out += indent + "storage " + name;
    if (GSF_IS_INFILE_MSOLE(dir)) {
      guint8 clsid[16] = {};
      if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(dir), clsid))
        out += " clsid " + ClsidText(clsid);
    }
    out += "\n";

    const int count = gsf_infile_num_children(dir);
    std::vector<Child> children;
    for (int i = 0; i < count; ++i) {
      const char* childName = gsf_infile_name_by_index(dir, i);
      GPtr<GsfInput> in(gsf_infile_child_by_index(dir, i));
      if (!in) throw DumpError("cannot open an entry of " + name);
      // A child counts as a storage only when it is an infile whose child count is not negative.
      const bool isDir =
          GSF_IS_INFILE(in.get()) && gsf_infile_num_children(GSF_INFILE(in.get())) >= 0;
      children.push_back({childName ? childName : "", std::move(in), isDir});
    }
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });

    // Borrowed pointers into `children`, valid only until this call returns.
    std::map<std::string, GsfInput*> streams;
    for (auto& c : children) {
      if (c.storage) {
        Kind k = Kind::Other;
        if (c.name.rfind("__recip_version1.0_", 0) == 0 ||
            c.name.rfind("__attach_version1.0_", 0) == 0)
          k = Kind::RowObject;
        else if (c.name == "__substg1.0_3701000D")
          k = Kind::Embedded;
        // Recursion adds one depth level, so more than kMaxDepth nested storages throws DumpError.
        Storage(GSF_INFILE(c.input.get()), c.name, k, depth + 1);
      } else {
        out += indent + "  stream " + c.name + " size " +
               std::to_string(gsf_input_size(c.input.get())) + "\n";
        streams[c.name] = c.input.get();
      }
    }
    auto props = streams.find("__properties_version1.0");
    // Property streams of storages of kind Other are listed but not decoded.
    if (props != streams.end() && kind != Kind::Other)
      Properties(ReadAll(props->second), kind, streams, indent + "  ");
  }

 private:
  void Properties(const std::string& data, Kind kind,
                  const std::map<std::string, GsfInput*>& streams, const std::string& indent) {
    ByteReader r(data);
    const std::size_t headerSize = kind == Kind::Root ? 32 : kind == Kind::Embedded ? 24 : 8;
    // The first 8 header bytes are skipped; Root and Embedded then carry four 32-bit counters, and
    // Root 8 more bytes.
    r.Skip(8);
    out += indent + "properties";
    if (kind == Kind::Root || kind == Kind::Embedded) {
      const std::uint32_t nextRecip = r.U32();
      const std::uint32_t nextAttach = r.U32();
      const std::uint32_t recips = r.U32();
      const std::uint32_t attachs = r.U32();
      out += " next-recipient-id " + std::to_string(nextRecip) + " next-attachment-id " +
             std::to_string(nextAttach) + " recipients " + std::to_string(recips) +
             " attachments " + std::to_string(attachs);
      if (kind == Kind::Root) r.Skip(8);
    }
    out += "\n";
    // Checked once after the header reads, so a short stream fails before any entry is printed.
    if (!r.ok()) throw DumpError("property stream shorter than its header");
    if ((data.size() - headerSize) % 16 != 0)
      throw DumpError("property stream size is not a whole number of entries");
    // Each entry is 16 bytes: 32-bit tag, 32-bit flags, 64-bit value; the low 16 bits of the tag
    // give the value type.
    while (r.remaining() >= 16) {
      const std::uint32_t tag = r.U32();
      const std::uint32_t flags = r.U32();
      const std::uint64_t value = r.U64();
      const auto type = static_cast<std::uint16_t>(tag & 0xFFFF);
      std::string line = indent + "  " + Hex(tag, 8) + " flags " + std::to_string(flags) + " ";
      switch (type) {
        case kPtInteger16:
          line += "int16 " + std::to_string(static_cast<std::int16_t>(value));
          break;
        case kPtInteger32:
          line += "int32 " + std::to_string(static_cast<std::int32_t>(value)) + " (0x" +
                  Hex(value & 0xFFFFFFFF, 8) + ")";
          break;
        case kPtBoolean:
          line += std::string("bool ") + ((value & 0xFF) ? "true" : "false");
          break;
        case kPtInteger64:
          line += "int64 " + std::to_string(static_cast<std::int64_t>(value));
          break;
        case kPtSysTime:
          line += "time " + std::to_string(value);
          break;
        case kPtObject:
          line += "object size 0x" + Hex(value & 0xFFFFFFFF, 8) + " reserved " +
                  std::to_string(value >> 32);
          break;
        case kPtUnicode:
        case kPtString8:
        case kPtBinary: {
          // For variable-size types the value's low 32 bits hold the size, and the data sits in
          // the stream named after the tag in eight hex digits.
          const std::uint32_t size = static_cast<std::uint32_t>(value);
          const auto it = streams.find("__substg1.0_" + Hex(tag, 8));
          if (it == streams.end()) {
            line += "missing stream (size " + std::to_string(size) + ")";
            break;
          }
          const std::string bytes = ReadAll(it->second);
          if (type == kPtUnicode)
            line += "unicode size " + std::to_string(size) + " " + Quote(Utf16LeToUtf8(bytes));
          else if (type == kPtString8)
            line += "string8 size " + std::to_string(size) + " " + Quote(bytes);
          else
            line += "binary size " + std::to_string(size) + " " + HexBytes(bytes);
          break;
        }
        default:
          line += "type 0x" + Hex(type, 4) + " value 0x" + Hex(value, 16);
          break;
      }
      out += line + "\n";
    }
  }
};

// The GError, when set, is owned by GErrorPtr and freed on every path, including the throw.
std::string DumpInput(GsfInput* input) {
  GError* raw = nullptr;
  GPtr<GsfInfile> ole(gsf_infile_msole_new(input, &raw));
  GErrorPtr err(raw);
  if (!ole)
    throw DumpError(std::string("not a compound file: ") + (err ? err->message : "unknown error"));
  Dumper d;
  d.Storage(ole.get(), "/", Kind::Root, 0);
  return d.out;
}

}  // namespace

std::string DumpMsgStructure(const std::uint8_t* data, std::size_t size) {
  EnsureGsfInitialized();
  if (!data || size == 0) throw DumpError("not a compound file: no data");
  // FALSE keeps ownership of `data` with the caller, so it must stay alive until the dump returns.
  GPtr<GsfInput> input(gsf_input_memory_new(data, static_cast<gsf_off_t>(size), FALSE));
  if (!input) throw DumpError("cannot read the data");
  return DumpInput(input.get());
}

std::string DumpMsgStructure(const std::filesystem::path& file) {
  EnsureGsfInitialized();
  GError* raw = nullptr;
  GPtr<GsfInput> input(gsf_input_stdio_new(file.c_str(), &raw));
  GErrorPtr err(raw);
  if (!input)
    throw DumpError("cannot open " + file.string() + ": " + (err ? err->message : "unknown error"));
  return DumpInput(input.get());
}

}  // namespace vantix::msg
