/*
 * A download moves to the next server only for the no-response, TLS-refused and not-as-expected
 * statuses or a 5xx.
 */
#include "net/server_failover.h"

#include "net/down_schedule.h"

namespace trellan {

bool WorthTheNextServer(int status) {
  return status == kDownloadStatusNoResponse || status == kDownloadStatusTlsRefused ||
         status == kDownloadStatusNotAsExpected || (status >= 500 && status <= 599);
}

}  // namespace trellan
