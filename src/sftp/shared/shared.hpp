// What the remote and the local file managers share.
#pragma once

#include "sftp/shared/frame.hpp"
#include "sftp/shared/listing_order.hpp"
#include "sftp/shared/local_write.hpp"
#include "sftp/shared/paths.hpp"
#include "sftp/shared/progress.hpp"
#include "sftp/shared/records.hpp"
