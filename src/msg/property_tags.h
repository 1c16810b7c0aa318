// Property types and the property tags a converted mail uses: the one list both containers (the
// .msg compound file and the .pst store) use.
#pragma once

#include <cstdint>

namespace vantix::msg {

// Property types (the low 16 bits of a tag).
enum PropType : std::uint16_t {
  kPtInteger16 = 0x0002,
  kPtInteger32 = 0x0003,
  kPtFloat = 0x0004,
  kPtDouble = 0x0005,
  kPtCurrency = 0x0006,
  kPtAppTime = 0x0007,
  kPtError = 0x000A,
  kPtBoolean = 0x000B,
  kPtObject = 0x000D,
  kPtInteger64 = 0x0014,
  kPtString8 = 0x001E,
  kPtUnicode = 0x001F,
  kPtSysTime = 0x0040,
  kPtGuid = 0x0048,
  kPtBinary = 0x0102,
  kPtMvInteger32 = 0x1003,  // multi-valued 32-bit integers
};

// A property tag: the id in the high 16 bits, the type in the low ones.
constexpr std::uint32_t PropTag(std::uint16_t id, std::uint16_t type) {
  return (static_cast<std::uint32_t>(id) << 16) | type;
}
constexpr std::uint16_t PropIdOf(std::uint32_t tag) {
  return static_cast<std::uint16_t>(tag >> 16);
}
constexpr std::uint16_t PropTypeOf(std::uint32_t tag) {
  return static_cast<std::uint16_t>(tag);
}

// Property ids.
namespace pid {
// Message envelope.
constexpr std::uint16_t kMessageClass = 0x001A;
constexpr std::uint16_t kImportance = 0x0017;
constexpr std::uint16_t kPriority = 0x0026;
constexpr std::uint16_t kReadReceiptRequested = 0x0029;
constexpr std::uint16_t kSensitivity = 0x0036;
constexpr std::uint16_t kSubject = 0x0037;
constexpr std::uint16_t kClientSubmitTime = 0x0039;
constexpr std::uint16_t kSubjectPrefix = 0x003D;
constexpr std::uint16_t kReplyRecipientEntries = 0x004F;
constexpr std::uint16_t kReplyRecipientNames = 0x0050;
constexpr std::uint16_t kConversationTopic = 0x0070;
constexpr std::uint16_t kTransportMessageHeaders = 0x007D;
constexpr std::uint16_t kDisplayBcc = 0x0E02;
constexpr std::uint16_t kDisplayCc = 0x0E03;
constexpr std::uint16_t kDisplayTo = 0x0E04;
constexpr std::uint16_t kMessageDeliveryTime = 0x0E06;
constexpr std::uint16_t kMessageFlags = 0x0E07;
constexpr std::uint16_t kNormalizedSubject = 0x0E1D;
constexpr std::uint16_t kRtfInSync = 0x0E1F;
constexpr std::uint16_t kBody = 0x1000;
constexpr std::uint16_t kRtfCompressed = 0x1009;
constexpr std::uint16_t kHtml = 0x1013;
constexpr std::uint16_t kNativeBody = 0x1016;
constexpr std::uint16_t kInternetMessageId = 0x1035;
constexpr std::uint16_t kInternetReferences = 0x1039;
constexpr std::uint16_t kInReplyToId = 0x1042;
constexpr std::uint16_t kCreationTime = 0x3007;
constexpr std::uint16_t kLastModificationTime = 0x3008;
constexpr std::uint16_t kStoreSupportMask = 0x340D;
constexpr std::uint16_t kInternetCodepage = 0x3FDE;
constexpr std::uint16_t kMessageLocaleId = 0x3FF1;
constexpr std::uint16_t kAccess = 0x0FF4;
constexpr std::uint16_t kAccessLevel = 0x0FF7;
constexpr std::uint16_t kInstanceKey = 0x0FF6;
constexpr std::uint16_t kRecordKey = 0x0FF9;
constexpr std::uint16_t kConversationIndex = 0x0071;
// The mailbox that received the message.
constexpr std::uint16_t kReceivedByEntryId = 0x003F;
constexpr std::uint16_t kReceivedByName = 0x0040;
constexpr std::uint16_t kReceivedRepresentingEntryId = 0x0043;
constexpr std::uint16_t kReceivedRepresentingName = 0x0044;
constexpr std::uint16_t kReceivedBySearchKey = 0x0051;
constexpr std::uint16_t kReceivedRepresentingSearchKey = 0x0052;
constexpr std::uint16_t kReceivedByAddressType = 0x0075;
constexpr std::uint16_t kReceivedByEmailAddress = 0x0076;
constexpr std::uint16_t kReceivedRepresentingAddressType = 0x0077;
constexpr std::uint16_t kReceivedRepresentingEmailAddress = 0x0078;
constexpr std::uint16_t kReceivedBySmtpAddress = 0x5D07;
constexpr std::uint16_t kReceivedRepresentingSmtpAddress = 0x5D08;
// Sender and sent-representing groups.
constexpr std::uint16_t kSentRepresentingSearchKey = 0x003B;
constexpr std::uint16_t kSentRepresentingEntryId = 0x0041;
constexpr std::uint16_t kSentRepresentingName = 0x0042;
constexpr std::uint16_t kSentRepresentingAddressType = 0x0064;
constexpr std::uint16_t kSentRepresentingEmailAddress = 0x0065;
constexpr std::uint16_t kSenderEntryId = 0x0C19;
constexpr std::uint16_t kSenderName = 0x0C1A;
constexpr std::uint16_t kSenderSearchKey = 0x0C1D;
constexpr std::uint16_t kSenderAddressType = 0x0C1E;
constexpr std::uint16_t kSenderEmailAddress = 0x0C1F;
constexpr std::uint16_t kSenderSmtpAddress = 0x5D01;
constexpr std::uint16_t kSentRepresentingSmtpAddress = 0x5D02;
// Recipients.
constexpr std::uint16_t kRecipientType = 0x0C15;
constexpr std::uint16_t kObjectType = 0x0FFE;
constexpr std::uint16_t kEntryId = 0x0FFF;
constexpr std::uint16_t kRowid = 0x3000;
constexpr std::uint16_t kDisplayName = 0x3001;
constexpr std::uint16_t kAddressType = 0x3002;
constexpr std::uint16_t kEmailAddress = 0x3003;
constexpr std::uint16_t kSearchKey = 0x300B;
constexpr std::uint16_t kDisplayType = 0x3900;
constexpr std::uint16_t kSmtpAddress = 0x39FE;
constexpr std::uint16_t kTransmittableDisplayName = 0x3A20;
constexpr std::uint16_t kSendRichInfo = 0x3A40;
constexpr std::uint16_t kRecipientOrder = 0x5FDF;
constexpr std::uint16_t kRecipientDisplayName = 0x5FF6;
constexpr std::uint16_t kRecipientEntryId = 0x5FF7;
constexpr std::uint16_t kRecipientFlags = 0x5FFD;
constexpr std::uint16_t kRecipientTrackStatus = 0x5FFF;
// Attachments.
constexpr std::uint16_t kAttachSize = 0x0E20;
constexpr std::uint16_t kAttachNumber = 0x0E21;
constexpr std::uint16_t kAttachDataBinary = 0x3701;  // also the embedded message (object)
constexpr std::uint16_t kAttachExtension = 0x3703;
constexpr std::uint16_t kAttachFilename = 0x3704;
constexpr std::uint16_t kAttachMethod = 0x3705;
constexpr std::uint16_t kAttachLongFilename = 0x3707;
constexpr std::uint16_t kRenderingPosition = 0x370B;
constexpr std::uint16_t kAttachMimeTag = 0x370E;
constexpr std::uint16_t kAttachContentId = 0x3712;
constexpr std::uint16_t kAttachContentLocation = 0x3713;
constexpr std::uint16_t kAttachFlags = 0x3714;
constexpr std::uint16_t kAttachmentHidden = 0x7FFE;
}  // namespace pid

constexpr std::uint32_t kStoreUnicodeOk = 0x00040000;
constexpr std::uint32_t kMsgFlagRead = 0x01;
constexpr std::uint32_t kMsgFlagHasAttach = 0x10;
constexpr std::uint32_t kAttachByValue = 1;
constexpr std::uint32_t kAttachEmbeddedMsg = 5;
constexpr std::uint32_t kAttachRenderedInBody = 4;
constexpr std::uint32_t kObjectTypeMailUser = 6;
constexpr std::uint32_t kObjectTypeAttachment = 7;
constexpr std::uint32_t kRecipientSendable = 0x01;
constexpr std::uint32_t kAccessModifyRead = 0x03;
constexpr std::uint32_t kAccessLevelModify = 1;
constexpr std::uint32_t kLocaleEnglishUs = 1033;
constexpr std::uint32_t kNativeBodyPlain = 1;
constexpr std::uint32_t kNativeBodyHtml = 3;

// {00020D0B-0000-0000-C000-000000000046} as stored on disk: root and embedded messages.
constexpr std::uint8_t kMessageClsid[16] = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

}  // namespace vantix::msg
