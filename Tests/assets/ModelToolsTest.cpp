/*
 * Runs two command line tools, MKMDL and MDLINFO, and holds their results against the engine's own
 * loader. In the round trip tests mkmdl writes a file from its arguments, Model::Load reads it
 * back in this process, and mdlinfo then prints the same file, so the path in the temporary folder
 * is what links the steps. The other tests skip mkmdl and write bytes from ChunkWriter or a
 * mutator instead. Exit codes carry the verdict: 0 for success, 1 when mdlinfo meets a file the
 * engine refuses, and 2 when mkmdl cannot use its arguments.
 */
#include "AssetTest.h"
#include "ChunkWriter.h"
#include "ModelMutations.h"
#include "PrintCapture.h"
#include "RunTool.h"
#include "TempFolder.h"
#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/ModelFactory.h"
#include "assets/Surface.h"
#include "scene/Bone.h"

#include <cmath>

namespace Tandrevel
{

using ModelToolsTest = AssetTest;

TEST_F(ModelToolsTest, MkmdlWritesTheEnginesOwnGeometry)
{
    TempFolder folder;
    std::string path = folder.Path("out.mdl"), output;
    // Options after a --node apply to that node, and the first node becomes the root. A node
    // without --parent hangs under the root, while the cone names ball and so goes one level
    // deeper. The number after the colon sets the detail of the shape.
    std::string command = std::string(MKMDL) + " " + path +
                          " --node box --name root --color 1,0.5,0.25,1 --material stone.mat"
                          " --node sphere:4 --name ball --position 1,2,3 --scale 2,2,2"
                          " --node cone:5 --parent ball --rotation 0,90,0"
                          " --node cylinder:3 --name collisionhull --node plane:2 --node empty";
    ASSERT_EQ(RunTool(command, output), 0) << output;
    PrintCapture quiet;
    Model* model = Model::Load(path, Asset::Unmanaged);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetKeyValue("name"), "root");
    EXPECT_FLOAT_EQ(model->color[0].y, 0.5f);
    Model* box = Model::Box();
    ASSERT_EQ(model->CountSurfaces(), 1);
    // A box has 6 faces of 4 vertices, so 24 in all. The comparison is exact, so positions must
    // come through the file without any rounding.
    for (int32_t v = 0; v < 24; ++v)
        EXPECT_EQ(model->GetSurface(0)->GetVertexPosition(v), box->GetSurface(0)->GetVertexPosition(v));
    box->Release();
    // Six nodes were given: the box is the root itself and the cone sits under ball, which leaves
    // the sphere, cylinder, plane and empty node as direct children.
    ASSERT_EQ(model->CountChildren(), 4);
    Entity* ball = model->FindChild("ball");
    ASSERT_NE(ball, nullptr);
    EXPECT_EQ(ball->GetPosition(), Vec3(1, 2, 3));
    EXPECT_EQ(static_cast<Model*>(ball)->GetSurface(0)->CountVertices(), 8 * 16 - 16);
    ASSERT_EQ(ball->CountChildren(), 1);
    EXPECT_EQ(static_cast<Model*>(ball->GetChild(0))->GetSurface(0)->CountVertices(), 18);
    // The "collision" child became the template's shape and is hidden.
    Entity* hull = model->FindChild("collisionhull");
    ASSERT_NE(hull, nullptr);
    EXPECT_TRUE(hull->hidden);
    EXPECT_NE(model->factory->model->GetShape(), nullptr);
    model->Release();

    ASSERT_EQ(RunTool(std::string(MDLINFO) + " " + path, output), 0) << output;
    EXPECT_NE(output.find("1 header: 1 children, 4 bytes version 2"), std::string::npos) << output;
    EXPECT_NE(output.find("\"material\" \"stone.mat\""), std::string::npos) << output;
    EXPECT_NE(output.find("position 1,2,3"), std::string::npos) << output;

    // Each of these commands must be refused: a shape that does not exist, an empty shape name,
    // and a parent that no node carries.
    EXPECT_EQ(RunTool(std::string(MKMDL) + " " + path + " --node teapot", output), 2);
    EXPECT_EQ(RunTool(std::string(MKMDL) + " " + path + " --node ''", output), 2) << output;
    EXPECT_EQ(RunTool(std::string(MKMDL) + " " + path + " --node box --parent nowhere", output), 2);
}

// Bones, skinning and keyed sequences through mkmdl, read back by the engine and by mdlinfo.
TEST_F(ModelToolsTest, MkmdlWritesSkeletonsAndSequences)
{
    TempFolder folder;
    std::string path = folder.Path("arm.mdl"), output;
    // The sequences are numbered in the order given, wave as 0 and idle as 1, and --key accepts
    // either the name or the number. After the sequence come the frame, three position values and
    // three angles, so wave,4,0,2,0,0,0,90 puts the shoulder 2 up and turned by 90 degrees about z
    // at frame 4. The --skin option takes two bones, an axis and the range over which the weight
    // passes from the first bone to the second.
    std::string command = std::string(MKMDL) + " " + path +
                          " --sequence wave,8 --sequence idle,2 --node empty --name root"
                          " --node box --name forearm --position 0,1,0 --skin 0,1,y,0,2"
                          " --bone 0 --name shoulder --key wave,0,0,0,0,0,0,0 --key wave,4,0,2,0,0,0,90"
                          " --bone 1 --parent shoulder --name elbow --position 0,1,0 --key 1,1,0,1,0,30,0,0";
    ASSERT_EQ(RunTool(command, output), 0) << output;
    PrintCapture quiet;
    Model* model = Model::Load(path, Asset::Unmanaged);
    ASSERT_NE(model, nullptr);
    // The skinned surface moved onto the root, into its space, blended along y.
    ASSERT_EQ(model->CountSurfaces(), 1);
    // The forearm stays in the tree as a child, but its surface now belongs to the root.
    EXPECT_EQ(static_cast<Model*>(model->FindChild("forearm"))->CountSurfaces(), 0);
    Surface* skin = model->GetSurface(0);
    // The box reaches 0.5 either way and stood at y = 1, so its vertices lie at 0.5 or 1.5 in the
    // root's space. Over the range 0 to 2 this gives the second bone a weight of 0.25 or 0.75,
    // give or take one step of a 255 step scale.
    for (int32_t v = 0; v < skin->CountVertices(); ++v)
    {
        const float y = skin->GetVertexPosition(v).y;
        EXPECT_TRUE(y == 0.5f || y == 1.5f) << v;
        EXPECT_EQ(skin->GetVertexBoneIndice(v, 0), 0);
        EXPECT_EQ(skin->GetVertexBoneIndice(v, 1), 1);
        EXPECT_NEAR(skin->GetVertexBoneWeight(v, 1), y / 2, 1.0 / 255) << v;
    }
    ASSERT_EQ(model->bones.size(), 2u);
    Bone* shoulder = model->bones[0];
    ASSERT_NE(shoulder, nullptr);
    EXPECT_EQ(shoulder->GetKeyValue("name"), "shoulder");
    EXPECT_EQ(model->bones[1]->GetKeyValue("name"), "elbow");
    EXPECT_EQ(model->animationsequencenames, (std::vector<std::string>{"wave", "idle"}));
    EXPECT_EQ(model->animationlengths, (std::vector<int32_t>{8, 2}));
    // Frames between keys as the engine samples them: frame 2 lies halfway from key 0 to key 4,
    // frame 6 halfway from key 4 back round to key 0.
    ASSERT_EQ(shoulder->animationsequences[0].CountFrames(), 8u);
    // Halfway to 90 degrees is 45, and a quaternion holds the sine of half the angle, hence 22.5
    // degrees, about 0.383.
    const float half = std::sin(22.5f * 3.14159265f / 180.0f);
    for (size_t frame : {2, 6})
    {
        // Each frame takes seven floats, position first and then the rotation quaternion, so frame
        // 2 starts at float 14. Entry 1 is the height, halfway between 0 and 2, and entry 5 is the
        // quaternion's z. Its sign is dropped because q and -q are the same rotation.
        const float* key = shoulder->animationsequences[0].data() + frame * 7;
        EXPECT_NEAR(key[1], 1, 1e-5) << frame;
        EXPECT_NEAR(std::abs(key[5]), half, 1e-5) << frame;
    }
    // The shoulder has no key in idle, so a missing sequence and an empty one are both accepted.
    EXPECT_TRUE(shoulder->animationsequences.size() < 2 || shoulder->animationsequences[1].empty());
    // One key at frame 1 is enough to fill the whole length of the sequence, here 2 frames.
    EXPECT_EQ(model->bones[1]->animationsequences[1].CountFrames(), 2u);
    model->Release();

    ASSERT_EQ(RunTool(std::string(MDLINFO) + " " + path, output), 0) << output;
    for (const char* line :
         {"4 bone: ", " index 1", "8 animation: 0 children, 521 bytes frames 8 name \"wave\"",
          "bone 0: \"shoulder\"", "bone 1: \"elbow\"", "sequence 1 \"idle\": 2 frames"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    // The skin matrices at a frame: at frame 4 the shoulder stands 2 up, so its skin matrix moves
    // the bound skin by 2.
    ASSERT_EQ(RunTool(std::string(MDLINFO) + " " + path + " --skin 4,0", output), 0) << output;
    EXPECT_NE(output.find("skin 1:"), std::string::npos) << output;
    const size_t line = output.find("skin 0:");
    ASSERT_NE(line, std::string::npos) << output;
    // The last eight characters before the line break are the end of the matrix, its translation
    // row: 0, 2, 0 and the closing 1.
    EXPECT_EQ(output.substr(output.find('\n', line) - 8, 8), " 0 2 0 1") << output;
    EXPECT_EQ(RunTool(std::string(MKMDL) + " " + path + " --node box --bone 256", output), 2);
    // A sequence of length 2 has frames 0 and 1, so a key at frame 2 lies past its end.
    EXPECT_EQ(
        RunTool(std::string(MKMDL) + " " + path + " --sequence a,2 --node box --key a,2,0,0,0,0,0,0", output),
        2);
    EXPECT_EQ(RunTool(std::string(MKMDL) + " " + path + " --node box --skin 0,1,w,0,1", output), 2);
}

// mkmdl writes an entity stream when the output ends in ".ser", and mdlinfo prints its records.
TEST_F(ModelToolsTest, EntityStreamsThroughTheTools)
{
    TempFolder folder;
    std::string path = folder.Path("out.ser"), output;
    ASSERT_EQ(RunTool(std::string(MKMDL) + " " + path +
                          " --node box --name root --node sphere:4 --position 1,2,3 --node empty",
                      output),
              0)
        << output;
    {
        PrintCapture quiet;
        Model* model = Model::Load(path, Asset::Unmanaged);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->CountSurfaces(), 1);
        ASSERT_EQ(model->CountChildren(), 2);
        EXPECT_EQ(model->GetChild(0)->GetPosition(), Vec3(1, 2, 3));
        EXPECT_GT(static_cast<Model*>(model->GetChild(0))->CountSurfaces(), 0);
        // An empty node is still written as a model record, only without surfaces, so the cast
        // holds for it as well.
        EXPECT_EQ(static_cast<Model*>(model->GetChild(1))->CountSurfaces(), 0);
        model->Release();
    }
    ASSERT_EQ(RunTool(std::string(MDLINFO) + " " + path, output), 0) << output;
    // Indentation shows the depth of a record. The line break in front of the two spaces ties the
    // match to the start of a line, so it finds the children and not the root.
    for (const char* line :
         {"head 0 version 1\n2 model: position 0,0,0 box -0.5,-0.5,-0.5 to 0.5,0.5,0.5\n",
          "  surface 0: 5 arrays, ", "\n  2 model: position 1,2,3 ", "\n  2 model: position 0,0,0 "})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;

    // Cut inside the last child's surface: the tree stops where the bytes do, and the engine refuses it.
    const std::string bytes = folder.Read("out.ser");
    folder.Write("cut.ser", bytes.substr(0, bytes.size() - 10));
    EXPECT_EQ(RunTool(std::string(MDLINFO) + " " + folder.Path("cut.ser"), output), 1) << output;
    for (const std::string& line : {std::string("(Error: Illegal bank size.)\nrecord tree: corrupt\n"),
                                    "Error: Failed to load model \"" + folder.Path("cut.ser") + "\"."})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

TEST_F(ModelToolsTest, MdlinfoFailsWithTheEnginesLinesOnMalformedFiles)
{
    TempFolder folder;
    ChunkWriter::Chunk header;
    header.id = ChunkWriter::HeaderId;
    // The header carries one encoded integer but declares 1,048,576 bytes, far more than the file
    // holds.
    header.data = ChunkWriter::Int(1);
    header.forgesize = true;
    header.datasize = 1 << 20;
    // A bone index no vertex can name.
    ChunkWriter::Chunk bone;
    bone.id = ChunkWriter::BoneId;
    // The index follows 64 bytes of other bone data. 256 is one more than a byte can hold.
    bone.data = std::string(64, '\0') + ChunkWriter::Int(256);
    ChunkWriter::Chunk node;
    node.id = ChunkWriter::NodeId;
    node.data = std::string(64, '\0');
    node.children.push_back(bone);
    ChunkWriter::Chunk skinned;
    skinned.id = ChunkWriter::HeaderId;
    skinned.data = ChunkWriter::Int(1);
    skinned.children.push_back(node);
    struct Case
    {
        // The file's content and the text that mdlinfo must print for it. The third case expects
        // just the beginning of the general failure line, which is checked in full for every case
        // below.
        std::string bytes, line;
    } cases[] = {
        {ChunkWriter::Write(header), "Error: Model file is corrupt"},
        {ChunkWriter::Write(skinned), "Error: Model file is corrupt"},
        {"abc", "Error: Failed to load model"},
    };
    for (const Case& c : cases)
    {
        folder.Write("bad.mdl", c.bytes);
        // Declared inside the loop, so the text of one case cannot satisfy the check of the next.
        std::string output;
        EXPECT_EQ(RunTool(std::string(MDLINFO) + " " + folder.Path("bad.mdl"), output), 1) << output;
        EXPECT_NE(output.find(c.line), std::string::npos) << output;
        EXPECT_NE(output.find("Error: Failed to load model \"" + folder.Path("bad.mdl") + "\"."),
                  std::string::npos);
    }
}

// mdlinfo over the model fuzzer's seeds and mutations of them: it exits 0 on every file the
// engine loads and 1 with the engine's failure line on every other, and no sanitizer reports.
// Each run starts a program under the sanitizers, so the corpus stays small.
TEST_F(ModelToolsTest, MdlinfoAgreesWithTheEngineOverACorpus)
{
    TempFolder folder;
    std::vector<std::string> corpus = ChunkWriter::SampleFiles();
    // The count is taken before the corpus grows. The modulo below then picks from the sample
    // files alone, so no mutation is built on another one; with five samples, i = 7 would mutate
    // sample 2.
    const size_t seeds = corpus.size();
    Mutator mutator(31);
    for (int32_t i = 0; i < 14; ++i)
        corpus.push_back(mutator.Mutate(corpus[size_t(i) % seeds]));
    const std::string path = folder.Path("c.mdl");
    int32_t loaded = 0;
    for (size_t i = 0; i < corpus.size(); ++i)
    {
        folder.Write("c.mdl", corpus[i]);
        // The engine's answer in this process is the reference that the tool's exit code and
        // output are compared with below.
        bool loads = false;
        {
            PrintCapture quiet;
            if (Model* model = Model::Load(path, Asset::Unmanaged))
            {
                loads = true;
                model->Release();
            }
        }
        loaded += loads;
        std::string output;
        EXPECT_EQ(RunTool(std::string(MDLINFO) + " " + path, output), loads ? 0 : 1) << i << output;
        // Both sides are booleans: the failure line must be absent exactly when the engine loaded
        // the file.
        EXPECT_EQ(output.find("Error: Failed to load model \"" + path + "\".") == std::string::npos, loads)
            << i << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << i << output;
        // The undefined behaviour sanitizer reports with this text and by default lets the program
        // go on, so the exit code alone could miss it.
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << i << output;
    }
    // Both outcomes are reached.
    EXPECT_GT(loaded, 2);
    // At least three files must load and at least one must be refused, or the agreement above
    // would have been tested on one side only.
    EXPECT_LT(loaded, int32_t(corpus.size()));
}

} // namespace Tandrevel
