#include "core/helper_processes.h"

#include <QByteArray>
#include <QDataStream>
#include <QProcess>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/standard_streams.h"
#include "platform/termination.h"

namespace vantix::convert {
namespace {

// Items and results travel as frames: a 4-byte little-endian length, then the fields in
// QDataStream's Qt 6.0 form, which keeps every path's text exactly.
constexpr auto kStreamVersion = QDataStream::Qt_6_0;
// No frame comes near this; a longer one means the other side is not speaking this protocol.
constexpr std::uint32_t kMaxFrame = 64u << 20;

QByteArray Frame(const QByteArray& payload) {
  QByteArray frame;
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (int shift = 0; shift < 32; shift += 8)
    frame.append(static_cast<char>((size >> shift) & 0xFF));
  frame.append(payload);
  return frame;
}

// The payload of the first whole frame in `buffer`, taken out of it; nothing while the frame is
// incomplete. A length beyond kMaxFrame throws.
std::optional<QByteArray> TakeFrame(QByteArray& buffer) {
  if (buffer.size() < 4) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i)
    size |= std::uint32_t{static_cast<unsigned char>(buffer[i])} << (8 * i);
  if (size > kMaxFrame) throw std::runtime_error("a helper process sent an unreadable answer");
  if (static_cast<std::uint64_t>(buffer.size()) < 4u + size) return std::nullopt;
  QByteArray payload = buffer.mid(4, static_cast<qsizetype>(size));
  buffer.remove(0, static_cast<qsizetype>(4 + size));
  return payload;
}

QByteArray EncodeItem(std::uint64_t index, const WorkItem& item) {
  QByteArray payload;
  QDataStream out(&payload, QIODevice::WriteOnly);
  out.setVersion(kStreamVersion);
  out << quint64{index} << qint32(static_cast<int>(item.kind)) << item.source << item.target
      << item.mailbox << qint32(item.number) << qint32(item.count) << qint64(item.begin)
      << qint64(item.end);
  return Frame(payload);
}

bool DecodeItem(const QByteArray& payload, std::uint64_t& index, WorkItem& item) {
  QDataStream in(payload);
  in.setVersion(kStreamVersion);
  quint64 i = 0;
  qint32 kind = 0, number = 0, count = 0;
  qint64 begin = 0, end = 0;
  in >> i >> kind >> item.source >> item.target >> item.mailbox >> number >> count >> begin >> end;
  if (in.status() != QDataStream::Ok || kind < 0 ||
      kind > static_cast<int>(WorkItem::Kind::MaildirMessage))
    return false;
  index = i;
  item.kind = static_cast<WorkItem::Kind>(kind);
  item.number = number;
  item.count = count;
  item.begin = begin;
  item.end = end;
  return true;
}

QByteArray EncodeResult(std::uint64_t index, const ItemResult& result) {
  QByteArray payload;
  QDataStream out(&payload, QIODevice::WriteOnly);
  out.setVersion(kStreamVersion);
  out << quint64{index} << result.ok << result.source << qint32(result.number) << result.target
      << result.reason;
  return Frame(payload);
}

bool DecodeResult(const QByteArray& payload, std::uint64_t& index, ItemResult& result) {
  QDataStream in(payload);
  in.setVersion(kStreamVersion);
  quint64 i = 0;
  qint32 number = 0;
  in >> i >> result.ok >> result.source >> number >> result.target >> result.reason;
  if (in.status() != QDataStream::Ok) return false;
  index = i;
  result.number = number;
  return true;
}

// The items not yet handed to a worker; an item a crashed helper held but never began goes back
// to the front.
class Queue {
 public:
  explicit Queue(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) waiting_.push_back(i);
  }
  std::optional<std::size_t> Take() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    const std::size_t i = waiting_.front();
    waiting_.pop_front();
    return i;
  }
  void GiveBack(std::size_t i) {
    std::lock_guard lock(mutex_);
    waiting_.push_front(i);
  }

 private:
  std::mutex mutex_;
  std::deque<std::size_t> waiting_;
};

// How one helper ended its turn.
enum class HelperEnd { Done, Unusable, Crashed, CrashedAtOnce };

// Runs one helper process until the queue is empty or the helper ends. The items it held but
// did not answer are given back, except the one it was converting when it crashed, which is
// failed through `finished`.
HelperEnd RunHelper(const std::vector<WorkItem>& items, const HelperProgram& helper, Queue& queue,
                    const std::function<void(std::size_t, const ItemResult&)>& finished,
                    std::deque<std::size_t> held) {
  QProcess process;
  process.setProgram(helper.program);
  process.setArguments(helper.arguments);
  // The helper's own warnings reach the user as this program's would.
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(QIODevice::ReadWrite);
  if (!process.waitForStarted(-1)) {
    for (auto i = held.rbegin(); i != held.rend(); ++i) queue.GiveBack(*i);
    return HelperEnd::Unusable;
  }

  // `held`: sent, not yet answered, in the order sent; it starts with the items reserved for
  // this helper before it was started.
  for (const std::size_t i : held) process.write(EncodeItem(i, items[i]));
  bool inputClosed = false;
  auto offer = [&] {
    while (!inputClosed && held.size() < 2) {
      const std::optional<std::size_t> i = queue.Take();
      if (!i) {
        process.closeWriteChannel();  // the helper ends once it has answered what it holds
        inputClosed = true;
        break;
      }
      process.write(EncodeItem(*i, items[*i]));
      held.push_back(*i);
    }
  };
  offer();

  QByteArray buffer;
  std::size_t answered = 0;
  bool garbled = false;
  auto takeAnswers = [&] {
    try {
      while (std::optional<QByteArray> payload = TakeFrame(buffer)) {
        std::uint64_t index = 0;
        ItemResult result;
        if (!DecodeResult(*payload, index, result) || held.empty() || index != held.front()) {
          garbled = true;
          return;
        }
        held.pop_front();
        ++answered;
        finished(static_cast<std::size_t>(index), result);
        offer();
      }
    } catch (const std::runtime_error&) {
      garbled = true;
    }
  };
  while (!held.empty() && !garbled) {
    if (!process.waitForReadyRead(-1)) {
      buffer += process.readAllStandardOutput();
      takeAnswers();
      break;
    }
    buffer += process.readAllStandardOutput();
    takeAnswers();
  }
  if (held.empty() && !garbled) {
    process.waitForFinished(-1);
    return HelperEnd::Done;
  }

  // The helper ended (or spoke out of turn) with items unanswered.
  process.kill();
  process.waitForFinished(-1);
  const bool crashed = !garbled && process.exitStatus() == QProcess::CrashExit;
  if (crashed || (garbled && answered > 0)) {
    ItemResult failed;
    const WorkItem& item = items[held.front()];
    const bool inMailbox =
        item.kind == WorkItem::Kind::MboxMessage || item.kind == WorkItem::Kind::MaildirMessage;
    failed.source = inMailbox ? item.mailbox : item.source;
    failed.number = inMailbox ? item.number : 0;
    failed.target = item.target;
    failed.reason = QStringLiteral("the conversion process ended unexpectedly while converting it");
    finished(held.front(), failed);
    held.pop_front();
  }
  while (!held.empty()) {
    queue.GiveBack(held.back());
    held.pop_back();
  }
  // A helper that did not crash (it could not run at all, say) is not started again; a crash
  // blames one item, and a fresh helper goes on with the rest.
  if (!crashed) return HelperEnd::Unusable;
  return answered > 0 ? HelperEnd::Crashed : HelperEnd::CrashedAtOnce;
}

bool ReadExactly(std::FILE* in, char* data, std::size_t size) {
  return std::fread(data, 1, size, in) == size;
}

}  // namespace

void ConvertOnHelpers(const std::vector<WorkItem>& items, int jobs, const HelperProgram& helper,
                      const std::function<void(std::size_t, const ItemResult&)>& finished) {
  Queue queue(items.size());
  const int helpers = std::max(0, std::min<int>(jobs, static_cast<int>(items.size())) - 1);
  std::vector<std::jthread> pool;
  for (int h = 0; h < helpers; ++h) {
    // Each helper's first items are set aside before this process starts on the queue, so the
    // helpers have work while they start up.
    std::deque<std::size_t> first;
    for (int k = 0; k < 2; ++k) {
      if (const std::optional<std::size_t> i = queue.Take()) first.push_back(*i);
    }
    pool.emplace_back([&, first] {
      // Helpers that crash on the first item they are given, twice running, point at the helper
      // rather than the items: the rest is left to this process.
      int crashesAtOnce = 0;
      std::deque<std::size_t> reserved = first;
      for (;;) {
        const HelperEnd end =
            RunHelper(items, helper, queue, finished, std::exchange(reserved, {}));
        if (end == HelperEnd::CrashedAtOnce && ++crashesAtOnce < 2) continue;
        if (end == HelperEnd::Crashed) {
          crashesAtOnce = 0;
          continue;
        }
        return;
      }
    });
  }
  // This process is a worker too; it also takes over whatever a helper could not do.
  while (const std::optional<std::size_t> i = queue.Take()) finished(*i, ConvertItem(items[*i]));
  pool.clear();
  // A helper that gave up after this process emptied the queue may have given items back.
  while (const std::optional<std::size_t> i = queue.Take()) finished(*i, ConvertItem(items[*i]));
}

int ServeWorkItems() {
  platform::UseBinaryStandardStreams();
  platform::RemoveTempFilesOnSignals();
  for (;;) {
    unsigned char head[4];
    if (!ReadExactly(stdin, reinterpret_cast<char*>(head), sizeof head)) return 0;  // input ended
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= std::uint32_t{head[i]} << (8 * i);
    if (size > kMaxFrame) return 2;
    QByteArray payload(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (!ReadExactly(stdin, payload.data(), size)) return 2;
    std::uint64_t index = 0;
    WorkItem item;
    if (!DecodeItem(payload, index, item)) return 2;
    const QByteArray answer = EncodeResult(index, ConvertItem(item));
    if (std::fwrite(answer.constData(), 1, static_cast<std::size_t>(answer.size()), stdout) !=
            static_cast<std::size_t>(answer.size()) ||
        std::fflush(stdout) != 0)
      return 2;
  }
}

}  // namespace vantix::convert
