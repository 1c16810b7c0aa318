#include "pst/table_templates.h"

#include "pst/properties.h"

namespace vantix::pst {

namespace {

constexpr std::uint32_t T(std::uint16_t id, std::uint16_t type) {
  return PropTag(id, type);
}

}  // namespace

const std::vector<std::uint32_t>& HierarchyColumns() {
  static const std::vector<std::uint32_t> cols = {T(pid::kReplItemId, kPtBinary),
                                                  T(pid::kReplChangeNum, kPtInteger64),
                                                  T(pid::kReplVersionHistory, kPtBinary),
                                                  T(pid::kReplFlags, kPtInteger32),
                                                  T(pid::kDisplayName, kPtUnicode),
                                                  T(pid::kContentCount, kPtInteger32),
                                                  T(pid::kContentUnreadCount, kPtInteger32),
                                                  T(pid::kSubfolders, kPtBoolean),
                                                  T(pid::kContainerClass, kPtUnicode),
                                                  T(pid::kPstHiddenCount, kPtInteger32),
                                                  T(pid::kPstHiddenUnread, kPtInteger32)};
  return cols;
}

const std::vector<std::uint32_t>& ContentsColumns() {
  static const std::vector<std::uint32_t> cols = {T(pid::kImportance, kPtInteger32),
                                                  T(pid::kMessageClass, kPtUnicode),
                                                  T(pid::kSensitivity, kPtInteger32),
                                                  T(pid::kSubject, kPtUnicode),
                                                  T(pid::kClientSubmitTime, kPtSysTime),
                                                  T(pid::kSentRepresentingName, kPtUnicode),
                                                  T(pid::kMessageToMe, kPtBoolean),
                                                  T(pid::kMessageCcMe, kPtBoolean),
                                                  T(pid::kConversationTopic, kPtUnicode),
                                                  T(pid::kConversationIndex, kPtBinary),
                                                  T(pid::kDisplayCc, kPtUnicode),
                                                  T(pid::kDisplayTo, kPtUnicode),
                                                  T(pid::kMessageDeliveryTime, kPtSysTime),
                                                  T(pid::kMessageFlags, kPtInteger32),
                                                  T(pid::kMessageSize, kPtInteger32),
                                                  T(pid::kMessageStatus, kPtInteger32),
                                                  T(pid::kReplItemId, kPtBinary),
                                                  T(pid::kReplChangeNum, kPtInteger64),
                                                  T(pid::kReplVersionHistory, kPtBinary),
                                                  T(pid::kReplFlags, kPtInteger32),
                                                  T(pid::kReplCopiedFromVersionHistory, kPtBinary),
                                                  T(pid::kReplCopiedFromItemId, kPtBinary),
                                                  T(pid::kItemTemporaryFlags, kPtInteger32),
                                                  T(pid::kLastModificationTime, kPtSysTime),
                                                  T(pid::kChangeKey, kPtBinary),
                                                  T(pid::kSecureSubmitFlags, kPtInteger32)};
  return cols;
}

const std::vector<std::uint32_t>& SearchContentsColumns() {
  static const std::vector<std::uint32_t> cols = {T(pid::kImportance, kPtInteger32),
                                                  T(pid::kMessageClass, kPtUnicode),
                                                  T(pid::kSensitivity, kPtInteger32),
                                                  T(pid::kSubject, kPtUnicode),
                                                  T(pid::kSentRepresentingName, kPtUnicode),
                                                  T(pid::kMessageToMe, kPtBoolean),
                                                  T(pid::kMessageCcMe, kPtBoolean),
                                                  T(pid::kDisplayCc, kPtUnicode),
                                                  T(pid::kDisplayTo, kPtUnicode),
                                                  T(pid::kParentDisplay, kPtUnicode),
                                                  T(pid::kMessageDeliveryTime, kPtSysTime),
                                                  T(pid::kMessageFlags, kPtInteger32),
                                                  T(pid::kMessageSize, kPtInteger32),
                                                  T(pid::kMessageStatus, kPtInteger32),
                                                  T(0x0E2A, kPtBoolean),
                                                  T(pid::kLastModificationTime, kPtSysTime),
                                                  T(pid::kLtpParentNid, kPtInteger32)};
  return cols;
}

const std::vector<std::uint32_t>& AssocContentsColumns() {
  // 0x6800 to 0x682F: the columns a fresh store's template has for its associated items.
  static const std::vector<std::uint32_t> cols = {T(pid::kMessageClass, kPtUnicode),
                                                  T(pid::kMessageFlags, kPtInteger32),
                                                  T(pid::kMessageStatus, kPtInteger32),
                                                  T(pid::kDisplayName, kPtUnicode),
                                                  T(0x6800, kPtUnicode),
                                                  T(0x6803, kPtBoolean),
                                                  T(0x6805, kPtMvInteger32),
                                                  T(0x682F, kPtUnicode),
                                                  T(pid::kViewDescriptorFlags, kPtInteger32),
                                                  T(pid::kViewDescriptorLinkTo, kPtBinary),
                                                  T(pid::kViewDescriptorViewFolder, kPtBinary),
                                                  T(pid::kViewDescriptorName, kPtUnicode),
                                                  T(pid::kViewDescriptorVersion, kPtInteger32)};
  return cols;
}

const std::vector<std::uint32_t>& AttachmentColumns() {
  static const std::vector<std::uint32_t> cols = {
      T(pid::kAttachSize, kPtInteger32), T(pid::kAttachFilename, kPtUnicode),
      T(pid::kAttachMethod, kPtInteger32), T(pid::kRenderingPosition, kPtInteger32)};
  return cols;
}

const std::vector<std::uint32_t>& RecipientColumns() {
  static const std::vector<std::uint32_t> cols = {T(pid::kRecipientType, kPtInteger32),
                                                  T(pid::kResponsibility, kPtBoolean),
                                                  T(pid::kRecordKey, kPtBinary),
                                                  T(pid::kObjectType, kPtInteger32),
                                                  T(pid::kEntryId, kPtBinary),
                                                  T(pid::kDisplayName, kPtUnicode),
                                                  T(pid::kAddressType, kPtUnicode),
                                                  T(pid::kEmailAddress, kPtUnicode),
                                                  T(pid::kSearchKey, kPtBinary),
                                                  T(pid::kDisplayType, kPtInteger32),
                                                  T(pid::kDisplayNamePrintable, kPtUnicode),
                                                  T(pid::kSendRichInfo, kPtBoolean),
                                                  T(pid::kSendInternetEncoding, kPtInteger32),
                                                  T(pid::kRecipientDisplayName, kPtUnicode),
                                                  T(pid::kRecipientEntryId, kPtBinary),
                                                  T(pid::kRecipientFlags, kPtInteger32),
                                                  T(pid::kRecipientOrder, kPtInteger32)};
  return cols;
}

const std::vector<std::uint32_t>& OutgoingQueueColumns() {
  static const std::vector<std::uint32_t> cols = {T(pid::kClientSubmitTime, kPtSysTime),
                                                  T(0x0E10, kPtInteger32),
                                                  T(pid::kSubmitFlags, kPtInteger32)};
  return cols;
}

const std::vector<std::uint32_t>& ChangeHistoryColumns() {
  static const std::vector<std::uint32_t> cols = {
      T(pid::kReplChangeNum, kPtInteger64), T(0x0E37, kPtBinary), T(pid::kReplFlags, kPtInteger32)};
  return cols;
}

const std::vector<std::uint32_t>& TombstoneColumns() {
  static const std::vector<std::uint32_t> cols = {T(pid::kMessageClass, kPtUnicode),
                                                  T(pid::kReplItemId, kPtBinary),
                                                  T(0x0E31, kPtBinary),
                                                  T(pid::kReplChangeNum, kPtInteger64),
                                                  T(pid::kReplVersionHistory, kPtBinary),
                                                  T(pid::kReplFlags, kPtInteger32),
                                                  T(0x0E3E, kPtBinary)};
  return cols;
}

const std::vector<std::uint32_t>& TombstoneDateColumns() {
  static const std::vector<std::uint32_t> cols = {T(pid::kReplChangeNum, kPtInteger64),
                                                  T(pid::kCreationTime, kPtSysTime)};
  return cols;
}

const std::vector<std::uint32_t>& ReceiveFolderColumns() {
  // The message class received, and the folder (by node id) it is received into.
  static const std::vector<std::uint32_t> cols = {T(pid::kMessageClass, kPtUnicode),
                                                  T(0x6605, kPtInteger32)};
  return cols;
}

}  // namespace vantix::pst
