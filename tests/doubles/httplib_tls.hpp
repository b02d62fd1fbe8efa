#pragma once

// Debian's cpp-httplib library is built with TLS support; every file that
// includes the header must see the same declarations.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
