// Peak memory of converting one very large message: a 50 MB body on a single line, a 50 MB
// attachment, a 10 MB header field (once a field of its own, once the subject), and an 8 MB header
// block of a million short fields. Each input is
// generated into a temporary folder and converted in a child process of its own, so the child's
// peak resident size (from wait4) is the conversion's alone. Each peak is printed against the
// target of three times the input plus 50 MB.
//
//   memory_bench [MB] [CASE]   (MB scales the inputs; 50 by default, a header field is a fifth
//                               of it, the many-line header block 4/25 of it; CASE runs only the
//                               cases whose name contains it: "header")
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/batch.h"
#include "platform/memory.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMB = 1024 * 1024;

// Writes `size` bytes of words with no line break.
void WriteLongLine(std::ofstream& out, std::size_t size) {
  const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do ";
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += words;
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

void SingleLineBody(std::ofstream& out, std::size_t size) {
  out << "From: a@example.com\r\nTo: b@example.com\r\nSubject: one long line\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n";
  WriteLongLine(out, size);
  out << "\r\n";
}

void LargeAttachment(std::ofstream& out, std::size_t size) {
  out << "From: a@example.com\r\nTo: b@example.com\r\nSubject: large attachment\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nSee the attachment.\r\n"
         "--b1\r\nContent-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n";
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line(76, 'A');
  std::uint32_t state = 12345;
  for (std::size_t encoded = 0; encoded < size / 3 * 4; encoded += line.size()) {
    for (char& c : line) {
      state = state * 1664525u + 1013904223u;
      c = kAlphabet[state >> 26];
    }
    out << line << "\r\n";
  }
  out << "--b1--\r\n";
}

void LargeHeader(std::ofstream& out, std::size_t size) {
  out << "From: a@example.com\r\nTo: b@example.com\r\nSubject: large header\r\nX-Large:";
  for (std::size_t written = 0; written < size; written += 72)
    out << " lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod\r\n";
  out << "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
}

// The same, the long field being the subject, which is decoded and stored in several properties.
void LargeSubject(std::ofstream& out, std::size_t size) {
  out << "From: a@example.com\r\nTo: b@example.com\r\nSubject:";
  for (std::size_t written = 0; written < size; written += 72)
    out << " lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod\r\n";
  out << "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
}

// A header block of short fields, eight bytes a line: a million of them at 8 MB.
void ManyHeaderLines(std::ofstream& out, std::size_t size) {
  out << "From: a@example.com\r\nTo: b@example.com\r\nSubject: many header lines\r\n";
  std::string line = "X-0: 0\r\n";
  for (std::size_t written = 0, n = 0; written < size; written += line.size(), ++n) {
    line[2] = static_cast<char>('A' + n % 26);
    line[5] = static_cast<char>('0' + n % 10);
    out << line;
  }
  out << "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
}

struct Case {
  const char* name;
  std::size_t size;
  std::function<void(std::ofstream&, std::size_t)> write;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const std::string only = argc > 2 ? argv[2] : "";
  if (mb == 0) {
    std::fprintf(stderr, "usage: memory_bench [MB] [CASE]\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("vantix-memory-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Case cases[] = {
      {"single-line body", mb * kMB, SingleLineBody},
      {"attachment", mb * kMB, LargeAttachment},
      {"header", mb * kMB / 5, LargeHeader},
      {"subject header", mb * kMB / 5, LargeSubject},
      {"many-line header", mb * 1000000 * 8 / 50, ManyHeaderLines},
  };
  std::printf("%-18s %10s %10s %10s %8s  %s\n", "input", "size MB", "peak MB", "target MB",
              "x input", "result");
  int status = 0;
  for (const Case& c : cases) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    const fs::path source = dir / "large.eml";
    const fs::path target = dir / "large.msg";
    {
      std::ofstream out(source, std::ios::binary);
      c.write(out, c.size);
    }
    const double inputMB = static_cast<double>(fs::file_size(source)) / kMB;
    const pid_t child = ::fork();
    if (child == 0) {
      // The allocator as vantix-convert and the window set it up.
      vantix::platform::KeepFreedMemoryForReuse();
      try {
        vantix::convert::ConvertFile(QString::fromStdString(source.string()),
                                     QString::fromStdString(target.string()));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", c.name, e.what());
        ::_exit(1);
      }
      ::_exit(0);
    }
    int childStatus = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &childStatus, 0, &usage) != child) {
      std::perror("fork/wait4");
      return 1;
    }
    const double peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KB
    const double targetMB = 3 * inputMB + 50;
    const bool converted = WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0;
    std::printf("%-18s %10.1f %10.1f %10.1f %8.2f  %s\n", c.name, inputMB, peakMB, targetMB,
                peakMB / inputMB,
                !converted           ? "conversion failed"
                : peakMB <= targetMB ? "within"
                                     : "over");
    if (!converted) status = 1;
    std::error_code ignored;
    fs::remove(source, ignored);
    fs::remove(target, ignored);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}
