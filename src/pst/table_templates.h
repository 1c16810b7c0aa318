// The columns of the tables a store holds, as its templates list them, and the ids of the
// properties only a store keeps (folders' counts, replication state, the store's own folders).
#pragma once

#include <cstdint>
#include <vector>

#include "msg/property_tags.h"

namespace vantix::pst {

// Property ids: those of the property builder, and the ones a store adds.
namespace pid {
using namespace msg::pid;
// A message in its folder's tables.
constexpr std::uint16_t kMessageToMe = 0x0057;
constexpr std::uint16_t kMessageCcMe = 0x0058;
constexpr std::uint16_t kParentDisplay = 0x0E05;
constexpr std::uint16_t kMessageSize = 0x0E08;
constexpr std::uint16_t kResponsibility = 0x0E0F;
constexpr std::uint16_t kSubmitFlags = 0x0E14;
constexpr std::uint16_t kMessageStatus = 0x0E17;
constexpr std::uint16_t kItemTemporaryFlags = 0x1097;
constexpr std::uint16_t kChangeKey = 0x3013;
constexpr std::uint16_t kSecureSubmitFlags = 0x65C6;
constexpr std::uint16_t kLtpParentNid = 0x67F1;
// Replication state.
constexpr std::uint16_t kReplItemId = 0x0E30;
constexpr std::uint16_t kReplChangeNum = 0x0E33;
constexpr std::uint16_t kReplVersionHistory = 0x0E34;
constexpr std::uint16_t kReplFlags = 0x0E38;
constexpr std::uint16_t kReplCopiedFromVersionHistory = 0x0E3C;
constexpr std::uint16_t kReplCopiedFromItemId = 0x0E3D;
// A recipient row.
constexpr std::uint16_t kDisplayNamePrintable = 0x39FF;
constexpr std::uint16_t kSendInternetEncoding = 0x3A71;
// A folder.
constexpr std::uint16_t kComment = 0x3004;
constexpr std::uint16_t kContentCount = 0x3602;
constexpr std::uint16_t kContentUnreadCount = 0x3603;
constexpr std::uint16_t kSubfolders = 0x360A;
constexpr std::uint16_t kContainerClass = 0x3613;
constexpr std::uint16_t kPstHiddenCount = 0x6635;
constexpr std::uint16_t kPstHiddenUnread = 0x6636;
// A view descriptor among a folder's associated contents.
constexpr std::uint16_t kViewDescriptorFlags = 0x7003;
constexpr std::uint16_t kViewDescriptorLinkTo = 0x7004;
constexpr std::uint16_t kViewDescriptorViewFolder = 0x7005;
constexpr std::uint16_t kViewDescriptorName = 0x7006;
constexpr std::uint16_t kViewDescriptorVersion = 0x7007;
// The store.
constexpr std::uint16_t kValidFolderMask = 0x35DF;
constexpr std::uint16_t kIpmSubtreeEntryId = 0x35E0;
constexpr std::uint16_t kIpmWastebasketEntryId = 0x35E3;
constexpr std::uint16_t kCommonViewsEntryId = 0x35E6;
constexpr std::uint16_t kFinderEntryId = 0x35E7;
constexpr std::uint16_t kPstLrNoRestrictions = 0x6633;
constexpr std::uint16_t kPstPassword = 0x67FF;
// The name-to-id map: its bucket count, its three streams, and the first bucket.
constexpr std::uint16_t kNameidBucketCount = 0x0001;
constexpr std::uint16_t kNameidStreamGuid = 0x0002;
constexpr std::uint16_t kNameidStreamEntry = 0x0003;
constexpr std::uint16_t kNameidStreamString = 0x0004;
constexpr std::uint16_t kNameidBucketBase = 0x1000;
}  // namespace pid

// Columns of the tables, as the store's templates hold them.
const std::vector<std::uint32_t>& HierarchyColumns();
const std::vector<std::uint32_t>& ContentsColumns();
const std::vector<std::uint32_t>& SearchContentsColumns();
const std::vector<std::uint32_t>& AssocContentsColumns();
const std::vector<std::uint32_t>& AttachmentColumns();
const std::vector<std::uint32_t>& RecipientColumns();
// The store's own tables: the outgoing queue, the change history, the tombstones of deleted
// items and their dates, and the receive folder table.
const std::vector<std::uint32_t>& OutgoingQueueColumns();
const std::vector<std::uint32_t>& ChangeHistoryColumns();
const std::vector<std::uint32_t>& TombstoneColumns();
const std::vector<std::uint32_t>& TombstoneDateColumns();
const std::vector<std::uint32_t>& ReceiveFolderColumns();

}  // namespace vantix::pst
