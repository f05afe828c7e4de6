/*
 * Drives one easy handle through a multi handle of its own, so that the wait between steps can
 * watch the draw's close event beside libcurl's sockets. Each round looks for a close, moves the
 * transfer on, reads its result and only then sleeps.
 */
#include "src/service/closable_transfer.h"

#include "src/core/limits.h"
#include "src/service/libcurl_owned.h"

#include <memory>

namespace sorafuda {

TransferEnd perform_unless_closed(CURL* curl, const bool& reached_service,
                                  const DrawDeadline& deadline) {
    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) {
        return {CURLE_OUT_OF_MEMORY, false};
    }
    if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
        return {CURLE_FAILED_INIT, false};
    }
    TransferEnd end;
    for (;;) {
        // Callbacks run by curl_multi_perform may set reached_service, so it is read afresh each
        // round.
        if (deadline.closed() && !reached_service) {
            end.given_up = true;
            end.code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        const CURLMcode performed = curl_multi_perform(multi.get(), &running);
        int queued = 0;
        // Read before `performed` is judged, so that a finished transfer's own code wins over the
        // general CURLE_FAILED_INIT.
        if (const CURLMsg* done = curl_multi_info_read(multi.get(), &queued);
            done != nullptr && done->msg == CURLMSG_DONE) {
            end.code = done->data.result;
            break;
        }
        if (performed != CURLM_OK) {
            end.code = CURLE_FAILED_INIT;
            break;
        }
        // Once closed the event stays readable: a transfer let finish waits
        // on its connection alone.
        curl_waitfd close{deadline.close_event(), CURL_WAIT_POLLIN, 0};
        const bool watch_close = close.fd >= 0 && !deadline.closed();
        // Without a close event, this timeout bounds how late a close is noticed.
        curl_multi_poll(multi.get(), &close, watch_close ? 1 : 0,
                        static_cast<int>(limits::TRANSFER_CHECK.count()), nullptr);
    }
    curl_multi_remove_handle(multi.get(), curl);
    return end;
}

}  // namespace sorafuda
