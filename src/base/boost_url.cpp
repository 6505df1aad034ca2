// Boost.URL, compiled into the program from its headers instead of linked as
// a shared library: one library less for the loader at every start.
#include <boost/url/src.hpp>
