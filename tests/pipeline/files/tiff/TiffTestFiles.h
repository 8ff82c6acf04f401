#pragma once

// Helpers of the TIFF codec tests: a private temporary folder and a writer of hand-made TIFF files, so that
// malformed and unusual files can be built byte by byte.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace vortal::tifftest {

/// A folder of its own per test, removed afterwards.
class TiffFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        m_folder = std::filesystem::temp_directory_path() /
                   ("vortal-tiff-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::filesystem::path file(const std::string& name) const { return m_folder / name; }

    std::filesystem::path m_folder;
};

inline std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

/// Builds a TIFF file: data blocks first, then the directory. Values are numbers per element, two per
/// RATIONAL; values longer than four bytes are stored before the directory.
class TiffBuilder
{
public:
    explicit TiffBuilder(bool bigEndian = false) : m_big(bigEndian)
    {
        m_bytes = {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I'), 0, 0, 0, 0, 0, 0};
        put16(2, 42);
    }
    uint32_t addData(const std::vector<uint8_t>& data)
    {
        const uint32_t at = uint32_t(m_bytes.size());
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        if (m_bytes.size() % 2)
            m_bytes.push_back(0);
        return at;
    }
    TiffBuilder& entry(uint16_t tag, uint16_t type, std::vector<uint32_t> values)
    {
        m_entries.push_back({tag, type, std::move(values)});
        return *this;
    }
    /// The image tags of a simple file with one strip at stripOffset.
    TiffBuilder& image(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t compression,
                       uint32_t stripOffset, uint32_t stripBytes)
    {
        entry(256, 4, {width}).entry(257, 4, {height}).entry(258, 3, std::vector<uint32_t>(samples, bits));
        entry(259, 3, {compression}).entry(262, 3, {samples == 3 ? 2u : 1u}).entry(273, 4, {stripOffset});
        return entry(277, 3, {samples}).entry(279, 4, {stripBytes});
    }
    /// Writes the directory at the end; the header points to it unless told otherwise. Returns its offset.
    uint32_t finish(uint32_t nextPointer = 0, bool link = true)
    {
        std::vector<std::vector<uint8_t>> fields;
        for (const Entry& e : m_entries) {
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i < e.values.size(); ++i) {
                const uint32_t v = e.values[i];
                if (e.type == 3)
                    append16(bytes, uint16_t(v));
                else if (e.type == 1 || e.type == 2)
                    bytes.push_back(uint8_t(v));
                else
                    append32(bytes, v);
            }
            if (bytes.size() > 4) {
                const uint32_t at = addData(bytes);
                bytes.clear();
                append32(bytes, at);
            }
            bytes.resize(4, 0);
            fields.push_back(bytes);
        }
        const uint32_t ifd = uint32_t(m_bytes.size());
        append16(m_bytes, uint16_t(m_entries.size()));
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const Entry& e = m_entries[i];
            const uint32_t count = e.type == 5 ? uint32_t(e.values.size() / 2) : uint32_t(e.values.size());
            append16(m_bytes, e.tag);
            append16(m_bytes, e.type);
            append32(m_bytes, count);
            m_bytes.insert(m_bytes.end(), fields[i].begin(), fields[i].end());
        }
        append32(m_bytes, nextPointer);
        if (link)
            put32(4, ifd);
        m_entries.clear();
        return ifd;
    }
    void put32(size_t at, uint32_t v)
    {
        std::vector<uint8_t> b;
        append32(b, v);
        std::copy(b.begin(), b.end(), m_bytes.begin() + std::ptrdiff_t(at));
    }
    void put16(size_t at, uint16_t v)
    {
        std::vector<uint8_t> b;
        append16(b, v);
        std::copy(b.begin(), b.end(), m_bytes.begin() + std::ptrdiff_t(at));
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    struct Entry
    {
        uint16_t tag, type;
        std::vector<uint32_t> values;
    };
    void append16(std::vector<uint8_t>& b, uint16_t v) const
    {
        b.push_back(uint8_t(m_big ? v >> 8 : v));
        b.push_back(uint8_t(m_big ? v : v >> 8));
    }
    void append32(std::vector<uint8_t>& b, uint32_t v) const
    {
        append16(b, uint16_t(m_big ? v >> 16 : v));
        append16(b, uint16_t(m_big ? v : v >> 16));
    }

    bool m_big;
    std::vector<uint8_t> m_bytes;
    std::vector<Entry> m_entries;
};

/// Writes an MSB-first bit stream, as LZW and modified Huffman data are laid out.
class BitStream
{
public:
    void put(uint32_t code, uint32_t width)
    {
        for (uint32_t i = width; i-- > 0;) {
            if (m_bits % 8 == 0)
                m_bytes.push_back(0);
            if ((code >> i) & 1)
                m_bytes.back() |= uint8_t(0x80 >> (m_bits % 8));
            ++m_bits;
        }
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_bits = 0;
};

} // namespace vortal::tifftest
