// Asio's and Beast's own code, compiled once for the library: its other units see only their
// declarations (BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION, set for every
// unit of orvo_web_server).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
