#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace Tandrevel
{

// Seeded mutations of a valid file: bit flips, truncations, and int32 fields (at 4-byte steps)
// replaced by edge values. The same seed gives the same file.
class Mutator
{
public:
    explicit Mutator(uint32_t seed) : random(seed) {}

    std::string Mutate(std::string bytes)
    {
        int changes = 1 + int(random() % 3);
        for (int i = 0; i < changes && !bytes.empty(); ++i)
        {
            switch (random() % 3)
            {
            case 0:
                bytes[random() % bytes.size()] ^= char(1 << (random() % 8));
                break;
            case 1:
                bytes.resize(random() % bytes.size());
                break;
            default: {
                static const int32_t edges[] = {0, -1, 1, 2, 3, 4, 5, 9, 65535, 65536, 16385,
                                                std::numeric_limits<int32_t>::max(),
                                                std::numeric_limits<int32_t>::min(), 1 << 30};
                size_t field = (random() % (bytes.size() / 4 + 1)) * 4;
                if (field + 4 <= bytes.size())
                    std::memcpy(&bytes[field], &edges[random() % std::size(edges)], 4);
                break;
            }
            }
        }
        return bytes;
    }

private:
    std::mt19937 random;
};

} // namespace Tandrevel
