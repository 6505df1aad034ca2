// Boost.URL, compiled from its headers.
#include <boost/url/src.hpp>
