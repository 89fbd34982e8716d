/*
 * Checks the byte layout EncodeFrame writes and how FrameReader cuts a stream back into frames.
 * The tests append pieces of a stream, take out the complete frames through Drain, and look at
 * Buffered for what stays behind. The last test feeds noise and damaged frames to the reader and
 * to a plain string parser side by side, and both must agree after each piece.
 */
#include "terminal/domain/session_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace terminal::domain;

namespace {

struct Parsed {
    char type;
    std::string payload;
    bool operator==(const Parsed&) const = default;
};

// Copies each payload into a string of its own, so the result can be compared after the reader has
// moved on.
std::vector<Parsed> Drain(FrameReader& reader) {
    std::vector<Parsed> out;
    char type;
    std::string_view payload;
    while (reader.Next(type, payload)) out.push_back({type, std::string(payload)});
    return out;
}

// Builds a header without its payload, so a test can announce a length without supplying the
// bytes: 0x800001 becomes 00 80 00 01 after the type.
std::string Header(char type, std::uint32_t n) {
    std::string h(1, type);
    for (int shift : {24, 16, 8, 0}) h.push_back(static_cast<char>(n >> shift));
    return h;
}

}  // namespace

TEST(SessionFrame, LayoutIsTypeThenBigEndianLengthThenPayload) {
    // The explicit size keeps the zero bytes; a plain literal would end at the first of them.
    EXPECT_EQ(EncodeFrame('S', {}), std::string("S\0\0\0\0", 5));
    EXPECT_EQ(EncodeFrame('D', "hi"), std::string("D\0\0\0\x02hi", 7));
    // 66051 bytes: three different length bytes expose a wrong byte order.
    std::string big(0x010203, 'x');
    EXPECT_EQ(EncodeFrame('I', big).substr(0, 5), std::string("I\0\x01\x02\x03", 5));
}

TEST(SessionFrame, SeveralFramesOfOneReadComeOutInOrderAndPartialsWait) {
    FrameReader reader;
    std::string stream = EncodeFrame('D', "one") + EncodeFrame('D', "") + EncodeFrame('X', "3") + EncodeFrame('D', "tail");
    // Two bytes short: of the nine-byte "tail" frame, the header and "ta" have arrived, hence the
    // 7 below.
    reader.Append(stream.substr(0, stream.size() - 2));
    EXPECT_EQ(Drain(reader), (std::vector<Parsed>{{'D', "one"}, {'D', ""}, {'X', "3"}}));
    EXPECT_EQ(reader.Buffered(), 7u);
    reader.Append(stream.substr(stream.size() - 2));
    EXPECT_EQ(Drain(reader), (std::vector<Parsed>{{'D', "tail"}}));
    EXPECT_EQ(reader.Buffered(), 0u);
    // A header split across reads.
    reader.Append(std::string("D\0\0", 3));
    EXPECT_TRUE(Drain(reader).empty());
    reader.Append(std::string("\0\x01z", 3));
    EXPECT_EQ(Drain(reader), (std::vector<Parsed>{{'D', "z"}}));
}

TEST(SessionFrame, OversizedLengthDropsEverythingBuffered) {
    FrameReader reader;
    // One byte above the limit. The valid frame behind it goes too, since after a bad length
    // nothing tells where the next frame begins.
    reader.Append(Header('D', 0x800001) + EncodeFrame('X', "0"));
    EXPECT_TRUE(Drain(reader).empty());
    EXPECT_EQ(reader.Buffered(), 0u);
    // Parsing resumes with the next data; the largest legal length is accepted.
    std::string largest = EncodeFrame('D', std::string(0x800000, 'a'));
    reader.Append(largest);
    auto frames = Drain(reader);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload.size(), 0x800000u);
}

// Fuzz target for the reader: arbitrary bytes in arbitrary chunks never crash
// it, never yield a payload above the limit, and yield exactly what a
// straightforward reference parse of the same stream yields.
static void FuzzFrameReader(const std::string& data, std::mt19937& random) {
    FrameReader reader;
    std::vector<Parsed> got, expected;
    std::string pending;
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t chunk = std::min<std::size_t>(data.size() - pos, 1 + random() % 64);
        std::string piece = data.substr(pos, chunk);
        pos += chunk;
        reader.Append(piece);
        auto parsed = Drain(reader);
        got.insert(got.end(), parsed.begin(), parsed.end());
        // Reference: the same rules over a plain string.
        pending += piece;
        while (pending.size() >= 5) {
            auto* p = reinterpret_cast<const unsigned char*>(pending.data());
            std::uint32_t n = (std::uint32_t(p[1]) << 24) | (p[2] << 16) | (p[3] << 8) | p[4];
            // Clears only what has arrived so far, so the outcome depends on how the stream is
            // cut; both parsers must therefore get the same pieces.
            if (n > kMaxFramePayload) {
                pending.clear();
                break;
            }
            // n is within the limit here, so 5 + n cannot wrap around.
            if (pending.size() < 5 + n) break;
            expected.push_back({pending[0], pending.substr(5, n)});
            pending.erase(0, 5 + n);
        }
        ASSERT_EQ(reader.Buffered(), pending.size());
    }
    ASSERT_EQ(got, expected);
}

TEST(SessionFrame, FuzzReaderBriefly) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 3000; ++round) {
        std::string data;
        int kind = round % 3;
        if (kind == 0) {
            // Pure noise.
            data.resize(random() % 300);
            for (char& c : data) c = static_cast<char>(random());
        } else {
            // Valid frames with mutations: flipped bytes, truncation, huge lengths.
            int frames = 1 + random() % 6;
            for (int i = 0; i < frames; ++i)
                data += EncodeFrame("DXIRSQ"[random() % 6], std::string(random() % 40, 'p'));
            int mutations = kind == 2 ? 1 + random() % 4 : 0;
            for (int m = 0; m < mutations && !data.empty(); ++m)
                data[random() % data.size()] = static_cast<char>(random() % 2 ? 0xff : random());
            if (random() % 4 == 0) data.resize(random() % (data.size() + 1));
        }
        FuzzFrameReader(data, random);
        // A failed assertion in FuzzFrameReader leaves only that function, so the loop has to stop
        // by itself.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}
