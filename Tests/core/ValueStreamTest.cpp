/*
 * Pins down the bytes that the vector, matrix and box types write to a stream, and checks what
 * reading them gives back. RoundTrip does the work for each test: it serializes, reads back and
 * reports the byte count, and hands over the raw bytes on request. FloatBytes builds the expected
 * bytes to compare them with.
 */
#include "core/AABB.h"
#include "core/Bank.h"
#include "core/Mat4.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/Vec4.h"
#include "core/dMat4.h"
#include "core/dVec3.h"
#include "core/dVec4.h"
#include "platform/BankStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Tandrevel
{
namespace
{

// Writes value into a fresh memory stream with a byte after it, reads it back into result and
// returns the number of bytes the value took. The trailing byte shows that reading stops
// where writing stopped.
template <class T> int32_t RoundTrip(T& value, T& result, std::vector<uint8_t>* bytes = nullptr)
{
    BankStream* stream = BankStream::Create(Bank::Create(), true);
    value.Serialize(stream);
    int32_t size = stream->GetPos();
    stream->WriteUChar(0xAB);
    if (bytes)
    {
        bytes->resize(size);
        stream->Seek(0);
        stream->Read(bytes->data(), size);
    }
    // Writing and reading share one position, so the stream has to go back to the start; the raw
    // read above moves it too.
    stream->Seek(0);
    result.Deserialize(stream);
    EXPECT_EQ(stream->GetPos(), size);
    EXPECT_EQ(stream->ReadUChar(), 0xAB);
    stream->Release();
    return size;
}

// Copies the in-memory form of each float, so the expected bytes are in the byte order of the
// machine running the test.
std::vector<uint8_t> FloatBytes(std::initializer_list<float> values)
{
    std::vector<uint8_t> bytes;
    for (float v : values)
    {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

TEST(ValueStreamTest, FloatVectorsAreTheirComponentsWithoutTag)
{
    std::vector<uint8_t> bytes;
    Vec2 v2(1.5f, -2), r2;
    EXPECT_EQ(RoundTrip(v2, r2, &bytes), 8);
    EXPECT_EQ(bytes, FloatBytes({1.5f, -2}));
    EXPECT_EQ(r2.x, 1.5f);
    EXPECT_EQ(r2.y, -2);

    Vec3 v3(1, 2, 3), r3;
    EXPECT_EQ(RoundTrip(v3, r3, &bytes), 12);
    EXPECT_EQ(bytes, FloatBytes({1, 2, 3}));
    EXPECT_EQ(r3, v3);

    // The byte comparison tells -0.0f from 0.0f, which == on floats does not.
    Vec4 v4(0.1f, -0.0f, 1e30f, 4), r4;
    EXPECT_EQ(RoundTrip(v4, r4, &bytes), 16);
    EXPECT_EQ(bytes, FloatBytes({0.1f, -0.0f, 1e30f, 4}));
    EXPECT_EQ(r4, v4);
}

TEST(ValueStreamTest, DoubleVectorThreeTravelsAsFloats)
{
    // 0.1 comes back as double(0.1f): the value is narrowed on writing, and reading cannot restore
    // the lost digits.
    dVec3 v(0.1, 0.2, 0.3), r;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(RoundTrip(v, r, &bytes), 12);
    EXPECT_EQ(bytes, FloatBytes({0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(r.x, double(0.1f));
    EXPECT_EQ(r.y, double(0.2f));
    EXPECT_EQ(r.z, double(0.3f));
}

TEST(ValueStreamTest, DoubleVectorFourKeepsDoubles)
{
    // Neither 1e300 nor 1.0 / 3 survives a float, so equality shows four full doubles, 4 * 8 = 32
    // bytes.
    dVec4 v(0.1, 1e300, -2, 1.0 / 3), r;
    EXPECT_EQ(RoundTrip(v, r), 32);
    EXPECT_EQ(r, v);
}

TEST(ValueStreamTest, MatricesAreTheirRowsInOrder)
{
    // Sixteen different values make a transposed or reordered write visible.
    Mat4 m(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15.5f), r(static_cast<const float*>(nullptr));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(RoundTrip(m, r, &bytes), 64);
    EXPECT_EQ(bytes, FloatBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15.5f}));
    EXPECT_EQ(r, m);

    dMat4 d(0.1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1e-300),
        dr(static_cast<const double*>(nullptr));
    EXPECT_EQ(RoundTrip(d, dr), 128);
    EXPECT_EQ(dr, d);
}

TEST(ValueStreamTest, BoxesAreTheirCornersAndRefreshTheRestOnReading)
{
    AABB box(Vec3(-1, 0.5f, 2), Vec3(3, 4.5f, 2)), r;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(RoundTrip(box, r, &bytes), 24);
    EXPECT_EQ(bytes, FloatBytes({-1, 0.5f, 2, 3, 4.5f, 2}));
    EXPECT_EQ(r.min, box.min);
    EXPECT_EQ(r.max, box.max);
    // Only min and max are stored. The center is their midpoint, (-1 + 3) / 2 = 1 in x, and the
    // size their difference, 3 - (-1) = 4.
    EXPECT_EQ(r.center, Vec3(1, 2.5f, 2));
    EXPECT_EQ(r.size, Vec3(4, 4, 0));
    EXPECT_EQ(r.radius, box.radius);
}

} // namespace
} // namespace Tandrevel
