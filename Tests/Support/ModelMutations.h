#pragma once

#include "EngineError.h"
#include "Mutator.h"
#include "PrintCapture.h"
#include "StreamText.h"
#include "TempFolder.h"

#include "assets/Model.h"
#include "graphics/GraphicsDriver.h"
#include "platform/BankStream.h"
#include "platform/System.h"
#include "scene/Asset.h"
#include "scene/World.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tandrevel
{

// Every line a model load may print.
inline bool IsModelLine(const std::string& line)
{
    return StartsWithOneOf(line,
                           {"Loading model ", "Deleting model ", "Failed to read file ",
                            "Unknown chunk in model file.", "Error: Model file is corrupt ",
                            "Error: Failed to load model ", "Error: Entity hierarchy error.",
                            "Loading material ", "Error: Failed to load material ", "Deleting material ",
                            // A finite matrix whose scale overflows, on an entity of a world.
                            "Warning: Physics body ignored a non-finite scale.",
                            // A hull of the model's shape whose corner is not finite or too far.
                            "Error: A convex hull's point "});
}

// The model that Model::Load reads from the bytes in memory, or null.
inline Model* LoadModelFromMemory(const std::string& bytes)
{
    BankStream* stream = MemoryStream(bytes);
    Model* model = Model::Load(stream, 0);
    stream->Release();
    return model;
}

// Loads count mutations and truncations of the seed files on the current graphics driver: every
// other one with the world current and the rest with none, every eighth from a file in the folder
// and the rest from memory. Each must load or be refused with the reader's lines, raise nothing,
// leave no model factory and restore the current world; the first that does not fails the test.
// Only the first printed cases print, and their lines are checked: printing every line would
// cost more than the loads.
inline void LoadMutatedModels(const std::vector<std::string>& seeds, uint32_t seed, int32_t count,
                              int32_t printed, const TempFolder& folder, World* world)
{
    World* previous = World::GetCurrent();
    Mutator mutator(seed);
    const std::string path = folder.Path("m.mdl");
    for (int32_t i = 0; i < count; ++i)
    {
        const std::string bytes = mutator.Mutate(seeds[size_t(i) % seeds.size()]);
        World::SetCurrent(i % 2 ? world : nullptr);
        System::SetPrintMode(i < printed);
        PrintCapture capture;
        std::string error = EngineError(
            [&]
            {
                Model* model = nullptr;
                if (i % 8 == 0)
                {
                    folder.Write("m.mdl", bytes);
                    model = Model::Load(path, Asset::Unmanaged);
                }
                else
                    model = LoadModelFromMemory(bytes);
                if (model)
                    model->Release();
            });
        System::SetPrintMode(true);
        ASSERT_EQ(error, "") << i;
        for (const std::string& line : capture.lines)
            ASSERT_TRUE(IsModelLine(line)) << i << ": " << line;
        ASSERT_EQ(GraphicsDriver::GetCurrent()->CountModelFactories(), 0) << i;
        ASSERT_EQ(World::GetCurrent(), i % 2 ? world : nullptr) << i;
    }
    World::SetCurrent(previous);
}

} // namespace Tandrevel
