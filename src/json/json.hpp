// JSON helpers with the exact message forms the front end sees.
#pragma once

#include "json/describe.hpp"
#include "json/located.hpp"
#include "json/pretty.hpp"
#include "json/record.hpp"
#include "json/store_file.hpp"
#include "json/values.hpp"
