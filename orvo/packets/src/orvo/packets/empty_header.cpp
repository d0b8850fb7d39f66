// The header of streams without one compiles here once.

#include "orvo/packets/codec_impl.hpp"

ORVO_PACKET_CODEC(orvo_packets::EmptyHeader)
