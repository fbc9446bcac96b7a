/*
 * Simulates a boot loader over HID feature reports, with all state held in the public fields
 * below. Report 3 carries a command, report 5 sets write a block into Flash, and the GetFeature
 * side answers report 2 with the image count, report 4 with the selected image's description, and
 * report 5 with blocks read back one after another. Command 4 must come before reports 4 and 5 are
 * read, because it picks the image and rewinds the read cursor. Both handlers take StateMutex, so
 * test code and the simulator thread see whole updates.
 */
#pragma once
// A simulated firmware boot loader behind the HID simulator: image query,
// block writes into a flash, and the sequential read-back after a select.

#include "HIDSimulator.h"

#include <map>
#include <mutex>
#include <vector>

// A boot loader with one flash: image query, block writes and sequential read-back.
class SimulatedBootLoader : public SimulatedHIDDevice
{
public:
    // Sent in report 4 in this order, with the multi-byte fields little-endian.
    struct Image
    {
        uint8_t Id;
        bool Use;
        uint32_t Parameter;
        uint16_t BlockSize;
        uint16_t Delay;
    };

    explicit SimulatedBootLoader(std::string path) : SimulatedHIDDevice(std::move(path)) {}

    bool GetFeature(uint8_t reportId, Bytes* out) override
    {
        std::lock_guard<std::mutex> g(StateMutex);
        if (reportId == 2)
        {
            // With AnswerCount false the count query fails, as if the device gave no answer.
            if (!AnswerCount)
                return false;
            *out = {2, 0, 0, uint8_t(Images.size())};
            return true;
        }
        if (reportId == 4)
        {
            // Report 4 fails for an index at or past the image count.
            if (Selected >= Images.size())
                return false;
            const Image& im = Images[Selected];
            *out = Bytes(12, 0);
            (*out)[0] = 4;
            (*out)[1] = im.Id;
            (*out)[2] = im.Use ? 1 : 0;
            // Parameter goes to bytes 4–7, low byte first: 0x12345678 gives 78 56 34 12.
            for (int i = 0; i < 4; i++)
                (*out)[4 + i] = uint8_t(im.Parameter >> (8 * i));
            (*out)[8] = uint8_t(im.BlockSize), (*out)[9] = uint8_t(im.BlockSize >> 8);
            (*out)[10] = uint8_t(im.Delay), (*out)[11] = uint8_t(im.Delay >> 8);
            return true;
        }
        // A block report is 1030 bytes: the id, the image id, a 4-byte index, then 1024 data
        // bytes. A block never written reads as zeros.
        if (reportId == 5)
        {
            *out = Bytes(1030, 0);
            // The post-increment means the first read after a select returns index IndexSkew, and
            // each further call returns the next index.
            uint32_t index = ReadCursor++ + IndexSkew;
            (*out)[0] = 5;
            (*out)[1] = ReadImageId;
            for (int i = 0; i < 4; i++)
                (*out)[2 + i] = uint8_t(index >> (8 * i));
            auto it = Flash.find(index);
            if (it != Flash.end())
                std::copy(it->second.begin(), it->second.end(), out->begin() + 6);
            return true;
        }
        return false;
    }

    bool SetFeatureBytes(const Bytes& bytes) override
    {
        // The base class sees every set first, but its result is ignored: only the cases below
        // decide the return value.
        SimulatedHIDDevice::SetFeatureBytes(bytes);
        std::lock_guard<std::mutex> g(StateMutex);
        // A command is 6 bytes: id 3, the command byte, then a little-endian 32-bit parameter.
        if (bytes.size() == 6 && bytes[0] == 3)
        {
            uint32_t parameter = bytes[2] | (bytes[3] << 8) | (bytes[4] << 16) | (uint32_t(bytes[5]) << 24);
            Commands.push_back(bytes[1]);
            if (bytes[1] == 4)
            {
                // An index while querying, an id before the read-back.
                Selected = parameter;
                ReadImageId = uint8_t(parameter);
                ReadCursor = 0;
            }
            return true;
        }
        if (bytes.size() == 1030 && bytes[0] == 5)
        {
            uint32_t index = bytes[2] | (bytes[3] << 8) | (bytes[4] << 16) | (uint32_t(bytes[5]) << 24);
            // Writing the same index again replaces the stored block.
            Flash[index] = Bytes(bytes.begin() + 6, bytes.end());
            WrittenImageIds.push_back(bytes[1]);
            return true;
        }
        return false;
    }

    std::mutex StateMutex;
    std::vector<Image> Images;
    bool AnswerCount = true;
    uint32_t Selected = 0;
    uint8_t ReadImageId = 0;
    uint32_t ReadCursor = 0;
    // Added to each read-back index, so a nonzero value makes the returned indices differ from the
    // cursor.
    uint32_t IndexSkew = 0;
    std::map<uint32_t, Bytes> Flash;
    // Command bytes in the order they arrived, including those other than 4.
    std::vector<uint8_t> Commands;
    std::vector<uint8_t> WrittenImageIds;
};
