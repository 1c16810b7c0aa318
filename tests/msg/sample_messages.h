// Messages the .msg tests and the benchmark write: one per case that has broken writers before.
#pragma once

#include <memory>
#include <string>

#include "mail/message.h"

namespace vantix::test {

inline mail::SharedBytes BytesOf(const std::string& s) {
  return std::make_shared<const mail::Bytes>(s.begin(), s.end());
}

inline mail::Attachment FileAttachment(const std::string& name, const std::string& type,
                                       const std::string& data) {
  mail::Attachment a;
  a.fileName = name;
  a.mimeType = type;
  a.data = BytesOf(data);
  return a;
}

// A small but complete mail: sender, recipients, both bodies, one attachment.
inline mail::Message TypicalMessage() {
  mail::Message m;
  m.subject = "RE: Quarterly figures";
  m.from = mail::Address{"Alice Example", "alice@example.com"};
  m.replyTo = {{"Alice Desk", "desk@example.com"}};
  m.to = {{"Bob Builder", "bob@example.org"}, {"", "carol@example.net"}};
  m.cc = {{"Dave", "dave@example.org"}};
  m.date = 1700000000;  // 2023-11-14 22:13:20 UTC
  m.messageId = "abc.123@example.com";
  m.inReplyTo = "<prev.1@example.com>";
  m.references = "<root.0@example.com> <prev.1@example.com>";
  m.importance = mail::Importance::High;
  m.priority = mail::Priority::Urgent;
  m.transportHeaders =
      "From: Alice Example <alice@example.com>\r\nSubject: RE: Quarterly figures\r\n";
  m.textBody = "Hello Bob,\n\nthe figures are attached.\n";
  m.htmlBody = "<html><body><p>Hello Bob,</p><p>the figures are <b>attached</b>.</p></body></html>";
  m.attachments.push_back(FileAttachment("figures.csv", "text/csv", "q,value\n1,10\n2,20\n"));
  return m;
}

}  // namespace vantix::test
