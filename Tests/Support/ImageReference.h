#pragma once

#include "Image.h"

#include "assets/Texture.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "scene/World.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace Tandrevel
{

// Writes the image as TGA at copy (beside the run, to look at) and compares it with the reference,
// which the run writes instead when TANDREVEL_UPDATE_REFERENCES is set: at most 0.5% of the pixels
// may differ by more than 2 in a channel.
inline void ExpectReferenceImage(const Image& image, const std::filesystem::path& copy,
                                 const std::filesystem::path& reference)
{
    EXPECT_TRUE(image.WriteTGA(copy));
    if (std::getenv("TANDREVEL_UPDATE_REFERENCES"))
    {
        EXPECT_TRUE(image.WriteTGA(reference));
    }
    const Image expected = Image::ReadTGA(reference);
    ASSERT_FALSE(expected.Empty()) << reference;
    EXPECT_LE(image.Differing(expected), 0.005);
}

// The world rendered by the camera into the target texture (shown this frame, so that the camera
// draws it), read back top row first; the camera draws into the current buffer again afterwards.
inline Image RenderIntoTarget(Camera* camera, World* world, Texture* target)
{
    camera->SetRenderTarget(target);
    GraphicsDriver::GetCurrent()->DrawImage(target, 0, 0, 1, 1);
    world->Render();
    Image image = Image::Read(camera->targetbuffer);
    camera->SetRenderTarget(nullptr);
    return image;
}

} // namespace Tandrevel
