#include "image/WriteCheck.h"
#include "image/Header.h"
#include "image/RomImage.h"

namespace WriteCheck {

namespace {

const size_t KB = 1024;

// From the chips' datasheets and flashrom's table. Left out: IDs no primary
// source confirms, and IDs that parts of different sizes share (such as the
// MirrorBit parts' 0x7E, whose size is in bytes the status does not carry).
const chip_t CHIPS[] = {
    {0x01, 0x20, 128 * KB, "Am29F010"},      {0x01, 0xA4, 512 * KB, "Am29F040"},
    {0x01, 0xD5, 1024 * KB, "Am29F080"},     {0x01, 0xAD, 2048 * KB, "Am29F016"},
    {0x01, 0x3D, 2048 * KB, "Am29F017"},     {0x01, 0x4F, 512 * KB, "Am29LV040B"},
    {0x01, 0x38, 1024 * KB, "Am29LV081B"},   {0x01, 0xC4, 2048 * KB, "Am29LV160DT"},
    {0x01, 0x49, 2048 * KB, "Am29LV160DB"},  {0x04, 0xA4, 512 * KB, "MBM29F040"},
    {0x04, 0xD5, 1024 * KB, "MBM29F080"},    {0x04, 0xC4, 2048 * KB, "MBM29LV160TE"},
    {0x04, 0x49, 2048 * KB, "MBM29LV160BE"}, {0xC2, 0xA4, 512 * KB, "MX29F040"},
    {0xC2, 0xD5, 1024 * KB, "MX29F080"},     {0xC2, 0x4F, 512 * KB, "MX29LV040"},
    {0xC2, 0xC4, 2048 * KB, "MX29LV160T"},   {0xC2, 0x49, 2048 * KB, "MX29LV160B"},
    {0xC2, 0xA7, 4096 * KB, "MX29LV320T"},   {0xC2, 0xA8, 4096 * KB, "MX29LV320B"},
    {0xC2, 0xC9, 8192 * KB, "MX29LV640T"},   {0xC2, 0xCB, 8192 * KB, "MX29LV640B"},
    {0xBF, 0xB5, 128 * KB, "SST39SF010A"},   {0xBF, 0xB6, 256 * KB, "SST39SF020A"},
    {0xBF, 0xB7, 512 * KB, "SST39SF040"},    {0xBF, 0xD7, 512 * KB, "SST39VF040"},
    {0x1F, 0x13, 512 * KB, "AT49F040"},      {0x1F, 0xA4, 512 * KB, "AT29C040A"},
    {0x1F, 0x23, 1024 * KB, "AT49F080"},     {0x1F, 0x27, 1024 * KB, "AT49F080T"},
    {0x89, 0x16, 4096 * KB, "28F320J3"},     {0x89, 0x17, 8192 * KB, "28F640J3"},
    {0x89, 0x14, 4096 * KB, "28F320J5"},     {0x89, 0x15, 8192 * KB, "28F640J5"},
    {0x89, 0xA2, 1024 * KB, "LH28F008SA"},   {0x89, 0xA6, 1024 * KB, "LH28F008SC"},
    {0xB0, 0xD0, 2048 * KB, "28F160S5"},     {0xB0, 0xD4, 4096 * KB, "28F320S5"},
    {0xAD, 0xD5, 1024 * KB, "HY29F080"},     {0xAD, 0xA4, 512 * KB, "HY29F040A"},
    {0x20, 0xE2, 512 * KB, "M29F040"},       {0x20, 0xE3, 512 * KB, "M29W040B"},
    {0x20, 0xED, 8192 * KB, "M29W640FT"},    {0x20, 0xFD, 8192 * KB, "M29W640FB"},
    {0xDA, 0x46, 512 * KB, "W29C040"},       {0xDA, 0xB6, 512 * KB, "W39L040"},
    {0x37, 0x86, 512 * KB, "A29040B"},
};

finding_t refusal(Finding what, size_t have = 0, size_t need = 0) {
    return {what, true, have, need, nullptr};
}
finding_t warning(Finding what, size_t have = 0, size_t need = 0) {
    return {what, false, have, need, nullptr};
}

} // namespace

const chip_t* known_chip(uint8_t manufacturer, uint8_t device) {
    for (const chip_t& c : CHIPS)
        if (c.manufacturer == manufacturer && c.device == device) return &c;
    return nullptr;
}

std::vector<finding_t> before_ram_write(const cartridge_t& cart, size_t image_size) {
    std::vector<finding_t> found;
    if (!cart.logo_ok) {
        found.push_back(refusal(Finding::not_seated));
        return found;
    }
    const uint8_t* h = cart.header;
    // A header whose checksum is wrong says nothing reliable about the RAM.
    if (h == nullptr ||
        RomImage::header_checksum_from_title(h) != h[header::in_copy(header::CHECKSUM)])
        return found;
    long ram = RomImage::save_bytes(h);
    if (ram == 0)
        found.push_back(refusal(Finding::no_ram, 0, image_size));
    else if (ram > 0 && static_cast<size_t>(ram) < image_size)
        found.push_back(refusal(Finding::ram_smaller, static_cast<size_t>(ram), image_size));
    else if (ram > 0 && static_cast<size_t>(ram) > image_size)
        found.push_back(warning(Finding::ram_larger, static_cast<size_t>(ram), image_size));
    return found;
}

std::vector<finding_t> before_rom_write(const cartridge_t& cart, const uint8_t* image,
                                        size_t size) {
    std::vector<finding_t> found;
    const chip_t* chip = known_chip(cart.manufacturer_id, cart.chip_id);
    // A chip that names itself with a known ID answers through the connector, so the
    // cartridge is seated: a failed logo check then only says that its flash holds no
    // game yet, as after an erase, which is what a ROM write is for.
    if (!cart.logo_ok && chip == nullptr) {
        found.push_back(refusal(Finding::not_seated));
        return found;
    }
    if (chip != nullptr && chip->bytes < size) {
        finding_t f = refusal(Finding::chip_smaller, chip->bytes, size);
        f.part = chip->part;
        found.push_back(f);
        return found;
    }
    // What the reader's firmware does before it programs is not known here: it may
    // erase as it writes, so this is never a refusal.
    if (cart.logo_ok) found.push_back(warning(Finding::flash_not_blank));
    if (cart.boot_block_locked) found.push_back(warning(Finding::boot_block_locked));
    if (size < RomImage::HEADER_END) return found;
    if (!RomImage::logo_right(image)) found.push_back(warning(Finding::image_logo_wrong));
    RomImage::header_t header = RomImage::read_header(image, size);
    if (!header.header_ok())
        found.push_back(
            warning(Finding::image_checksum_wrong, header.header_checksum, header.header_computed));
    size_t says = RomImage::rom_bytes(header.rom_code);
    if (says != 0 && says != size)
        found.push_back(warning(Finding::image_size_disagrees, says, size));
    return found;
}

} // namespace WriteCheck
