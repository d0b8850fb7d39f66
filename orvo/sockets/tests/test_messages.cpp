#include "test_messages.hpp"

#include "orvo/packets/codec_impl.hpp"

ORVO_PACKET_CODEC(orvo_sockets::testing::TestMessage)
ORVO_PACKET_CODEC(orvo_sockets::testing::TestHeader)
