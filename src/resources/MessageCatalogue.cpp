/*
 * Maps a catalogue message id to its printf format in English or Chinese by a linear scan of a
 * fixed table. Each entry carries both texts, and the caller's language picks which pointer comes
 * back. The strings live in static storage, so callers may keep the pointer.
 */
#include "resources/MessageCatalogue.h"

namespace zq {

namespace {
struct Entry {
    uint32_t id;
    const char* english;
    const char* chinese;
};

constexpr Entry kCatalogue[] = {
    {200, "[ZQModule] Create socket failed and errDsc : %s", "[ZQModule] 创建Socket 失败错误描述:%s"},
    {201, "[ZQModule] Connetc to ZQ_PROXY failed error DSC : %s", "[ZQModule] 主动连接ZQ_PROXY失败,错误描述:%s"},
    {202, "[ZQModule] Connect Proxy (IP:%s Port:%d) failed!The errDsc : %s",
     "[ZQModule] 主动连接Proxy(IP:%s Port:%d) 失败!错误描述:%s"},
    {203, "[ZQModule] Connect Proxy (ADDR:%s) failed!The errDsc : %s", "[ZQModule] 主动连接Proxy(ADDR:%s) 失败!错误描述:%s"},
    {204, "[ZQModule] Send loop buffer is overload!(reason:Net is too busy)",
     "[ZQModule] 发送循环缓冲无空闲空间!(可能原因:网络严重拥塞)"},
    {205, "[ZQModule] Send data faild,close connect!The errDsc : %s!", "[ZQModule] 发送数据失败,关闭当前连接!错误描述:%s"},
    {206, "[ZQModule] Begin connect to Proxy (IP:%s Port:%d) !", "[ZQModule] 主动连接Proxy(IP:%s Port:%d) !"},
    {207, "[ZQModule] Begin connect to Proxy (ADDR:%s)!", "[ZQModule] 主动连接Proxy(ADDR:%s)!"},
};
}  // namespace

const char* CatalogueText(uint32_t id, platform::Language language) {
    for (const Entry& e : kCatalogue) {
        // Any language other than Chinese gets the English text.
        if (e.id == id) return language == platform::Language::Chinese ? e.chinese : e.english;
    }
    // An id with no entry, such as 199, yields null rather than a fallback text.
    return nullptr;
}

}  // namespace zq
