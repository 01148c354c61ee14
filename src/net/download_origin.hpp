#pragma once

#include "net/download_context.hpp"
#include "support/error.hpp"
#include "support/url.hpp"

namespace brimhold {

// Succeeds only for an "https" URL on the feed's origin (scheme, host and port, the default
// port filled in, host names compared in lower case) with no user name, password, query (not
// even an empty one) or fragment. Fails with "Update downloads must use the trusted HTTPS
// origin".
Status check_download_origin(const DownloadContext& context, const Url& url);

}  // namespace brimhold
