/*
 * Helpers shared by the crate families' subscription and event code. A reader waits for a readable
 * socket. An item list (event port, count, encoded ids) is sent as one request. An unsubscription
 * reports a 0 result for every item. A reply's id words are checked against the count before the
 * caller reads them.
 */
#include "crate_events.h"
#include "reply_list.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace koruhv {

int Crate_WaitReadable(int sock, int ms)
{
    pollfd p{sock, POLLIN, 0};
    int r;
    // After a signal, poll is called again with the full ms, so the wait starts over.
    do
        r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r;
}

int Crate_SendItemList(CrateContext &ctx, const char *keyword, short port, uint16_t count, uint8_t *list,
                       size_t listLen, CrateReply *reply)
{
    RequestBuffer args(ByteOrder::Big);
    const bool built = args.put16(uint16_t(port)) && args.put16(count) && args.raw(list, listLen);
    // The list is freed here whether or not the request could be built; the caller must not free
    // it again.
    std::free(list);
    if (!built)
        return Crate_SetError(ctx, CRATE_ERR_NO_MEMORY, kTextNoMemoryTransport);
    return Crate_Request(ctx, keyword, &args, reply);
}

int Crate_SendUnsubscribe(CrateContext &ctx, const char *keyword, short port, uint16_t count, uint8_t *ids,
                          size_t idsLen, char *results)
{
    // A refused unsubscription leaves results and the status as the request left them.
    const int rc = Crate_SendItemList(ctx, keyword, port, count, ids, idsLen, nullptr);
    if (rc)
        return rc;
    if (results)
        std::memset(results, 0, count);
    ctx.status = 0;
    return 0;
}

bool Crate_ReplyIds(const CrateReply &reply, uint16_t count, ByteCursor *ids)
{
    ByteCursor cur = reply.data(ByteOrder::Big);
    // These three bytes are the reply's count and its ':' separator.
    cur.skip(3);
    if (!cur.ok() || !ReplyList_HoldsItems(cur.remaining(), count, 4))
        return false;
    *ids = cur;
    return true;
}

} // namespace koruhv
