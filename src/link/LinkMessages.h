/*
 * Holds the link's log texts, most of them printf-style formats with %d or %s placeholders. They
 * are declared inline constexpr, so each text is a single object shared by every translation unit
 * that includes this header.
 */
#pragma once

// The link's own log texts (catalogue messages 200 to 207 are in resources/).
namespace zq::msg {

// Takes one int for %d.
inline constexpr const char kThreadId[] = "[ZQModule] Current thread id = %d";
inline constexpr const char kStartThreadFailed[] = "[ZQModule] Start thread failed!";
inline constexpr const char kConnectTimeout[] = "[ZQModule] Connet proxy time out!";
// Takes one C string: the error description.
inline constexpr const char kWaitFailed[] = "[ZQModule] socket select return -1,errstr = %s";
// Takes an int error code followed by its description string.
inline constexpr const char kReadError[] = "[ZQModule] OnCommRead error:%d,errDsc = %s";
inline constexpr const char kCommClose[] = "[ZQModule] OnCommClose";
inline constexpr const char kSendBufferFull[] = "[ZqModule] Send data but find the send loop buffer is full!";
// The 8192 in this text matches kMaxPacketSize. SendFilesChangedNotify passes it as the argument
// to "%s", not as a format, so it has no placeholders.
inline constexpr const char kPacketTooBig[] = "[ZQModule] Send data but find the packet is larger than 8192 bytes!";
inline constexpr const char kRegistered[] = "[ZQModule] Connect proxy success!";
inline constexpr const char kRegStatusError[] = "[ZQModule] OnModuleReg_R but find status is error!";
inline constexpr const char kRegSizeError[] = "[ZQModule] OnModuleReg_R but find cmd size is error!";
inline constexpr const char kRegRefused[] = "[ZQModule] OnModuleReg_R but find registe failed!";
inline constexpr const char kStatusSizeError[] = "[ZQModule] OnCmdGetModuleStatus_C but find cmd size is error!";
inline constexpr const char kOpenKeyFailed[] = "Open the reg-key:%s failed";
inline constexpr const char kReadKeyFailed[] = "Read the reg-key:%s 's path value failed";
inline constexpr const char kLoadSettingsFailed[] = "[ZQModule] Load file failed when read zq client sys set!";
inline constexpr const char kProxyNodeMissing[] = "[ReadConfig] ClientSysSet.FindNode :-(proxy)-: return NULL";
// Takes one %s, the port text as read, which is printed inside quotes.
inline constexpr const char kPortOutOfRange[] =
    "[ReadConfig] ClientSysSet module_auth_port \"%s\" is not a port (1 to 65535); 5100 is used";

}  // namespace zq::msg
