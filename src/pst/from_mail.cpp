#include "pst/from_mail.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "mail/unicode.h"
#include "msg/message_properties.h"
#include "msg/property_sink.h"

namespace vantix::pst {

namespace {

// Fills one object of the store's model: a message, a recipient row or an attachment. Values are
// copied into it in the store's form; what only the store knows (sizes, the node an attached
// message lands in) the store adds as it writes the message.
class ModelSink final : public msg::PropertySink {
 public:
  ModelSink(PropertySet& props, std::deque<std::string>& kept, Message* message = nullptr,
            pst::Attachment* attachment = nullptr)
      : props_(props), kept_(kept), message_(message), attachment_(attachment) {}

  void Int32(std::uint16_t id, std::uint32_t v) override {
    props_.Set(PropTag(id, kPtInteger32), Int32Value(static_cast<std::int32_t>(v)));
  }
  void Bool(std::uint16_t id, bool v) override { props_.SetBool(id, v); }
  void Time(std::uint16_t id, std::int64_t unixSeconds) override {
    props_.Set(PropTag(id, kPtSysTime),
               Int64Value(static_cast<std::int64_t>(msg::ToFileTime(unixSeconds))));
  }
  void Unicode(std::uint16_t id, std::string_view utf8, msg::Lifetime) override {
    if (utf8.empty()) return;
    props_.Set(PropTag(id, kPtUnicode), mail::Utf8ToUtf16Le(utf8));
  }
  void UnicodeEvenEmpty(std::uint16_t id, std::string_view utf8, msg::Lifetime) override {
    props_.Set(PropTag(id, kPtUnicode), mail::Utf8ToUtf16Le(utf8));
  }
  void Binary(std::uint16_t id, std::string_view bytes, msg::Lifetime) override {
    if (bytes.empty()) return;
    props_.Set(PropTag(id, kPtBinary), std::string(bytes));
  }
  void Binary(std::uint16_t id, std::string&& bytes) override {
    if (bytes.empty()) return;
    props_.Set(PropTag(id, kPtBinary), std::move(bytes));
  }
  // Kept when empty: readers leave out an attachment by value that has no data property.
  void AttachmentData(std::string_view bytes, msg::Lifetime) override {
    props_.Set(PropTag(msg::pid::kAttachDataBinary, kPtBinary), std::string(bytes));
  }
  // The store writes the reference to the attached message's node itself.
  void Object(std::uint16_t) override {}

  std::string_view Keep(std::string&& s) override { return kept_.emplace_back(std::move(s)); }

  std::unique_ptr<msg::PropertySink> Recipient(std::uint32_t) override {
    return std::make_unique<ModelSink>(message_->recipients.emplace_back(), kept_);
  }
  std::unique_ptr<msg::PropertySink> Attachment(std::uint32_t) override {
    pst::Attachment& a = message_->attachments.emplace_back();
    return std::make_unique<ModelSink>(a.props, kept_, nullptr, &a);
  }
  std::unique_ptr<msg::PropertySink> EmbeddedMessage() override {
    auto inner = std::make_shared<Message>();
    attachment_->embedded = inner;
    return std::make_unique<ModelSink>(inner->props, kept_, inner.get());
  }

  void Finish(Counts) override {}

 private:
  PropertySet& props_;
  std::deque<std::string>& kept_;
  Message* message_;
  pst::Attachment* attachment_;
};

}  // namespace

Message FromMail(const mail::Message& m, const FromMailOptions& opt) {
  Message out;
  std::deque<std::string> kept;  // texts the builder made, alive while it runs
  ModelSink sink(out.props, kept, &out);
  // A store keeps received mail as its text and HTML, as Outlook's stores do (see RtfBody).
  msg::BuildMessageProperties(m, sink, opt.now, msg::RtfBody::None);
  return out;
}

}  // namespace vantix::pst
