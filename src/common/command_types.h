// What every command body needs: the app handle, the call, argument extraction, errors.
#pragma once
#include <boost/asio/awaitable.hpp>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/error.h"
#include "shell/invoke.h"
#include "shell/json.h"
