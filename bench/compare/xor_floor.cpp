// Read two buffers, write one: the least a byte-wise kernel can cost.
#include <cstddef>
#include <cstdint>

void XorFloor(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::uint8_t* __restrict out,
              std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::uint8_t(a[i] ^ b[i]);
}
