#pragma once

#include "core/AABB.h"
#include "core/FloatBox.h"
#include "core/Mat4.h"
#include "core/Object.h"
#include "core/Quat.h"
#include "core/SharedString.h"
#include "core/Vec3.h"
#include "core/Vec4.h"
#include "core/WalkList.h"
#include "core/dVec3.h"
#include "platform/GCSuspendScope.h"
#include "scene/AnimationKeys.h"
#include "scene/OctreeList.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Tandrevel
{

class Body;
class Bone;
class Camera;
class CharacterController;
class Component;
class Context;
class DeferredError;
class GraphicsDriver;
class Joint;
class Material;
class Model;
class OcclusionQuery;
class OctreeNode;
class PhysicsDriver;
class PickInfo;
class Shape;
class Sound;
class Source;
class Surface;
class Vehicle;
class World;

// The scene-graph node every placeable thing derives from: a local transform and its global
// matrix, a parent and children, three bounding boxes, membership of its world's lists and
// octree, and the behaviour state (physics, animation, script, key values, render settings).
// Entities are made by their classes' Create functions and never directly.
class Entity : public Object
{
public:
    using Position = WalkList<Entity>::iterator;

    // Hook ids raised on entities.
    static constexpr int32_t DeleteHook = 1;
    static constexpr int32_t UpdateWorldHook = 2;
    static constexpr int32_t UpdatePhysicsHook = 4;
    static constexpr int32_t DrawHook = 5;
    static constexpr int32_t DrawEachHook = 6;
    static constexpr int32_t UpdateMatrixHook = 7;
    static constexpr int32_t CollisionHook = 8;
    static constexpr int32_t PostRenderHook = 9;

    // View ranges: the octree list an entity is kept in and the distance it is drawn to.
    static constexpr int32_t NearViewRange = 0;
    static constexpr int32_t MediumViewRange = 1;
    static constexpr int32_t FarViewRange = 2;
    static constexpr int32_t MaxViewRange = 3;
    static constexpr int32_t InfiniteViewRange = 4;

    // Box selectors, combined as bits by UpdateAABB.
    static constexpr int32_t LocalAABB = 1;
    static constexpr int32_t GlobalAABB = 2;
    static constexpr int32_t RecursiveAABB = 4;

    // Physics modes.
    static constexpr int32_t RigidBodyPhysics = 1;
    static constexpr int32_t CharacterPhysics = 2;
    static constexpr int32_t KinematicPhysics = 3;

    // Pick modes.
    static constexpr int32_t SpherePick = 1;
    static constexpr int32_t PolygonPick = 2;
    static constexpr int32_t BoxPick = 3;
    static constexpr int32_t CapsulePick = 4;

    // Set while a light's shadow view is being drawn.
    static bool lightpass;

    // Hierarchies are at most this many entities deep, a root counting as 1: every walk over them
    // recurses.
    static constexpr int32_t MaxDepth = 1024;
    // Raises "Entities cannot be nested more than 1024 deep." when entities height levels deep
    // (1 for a lone entity) placed under parent would reach deeper than MaxDepth.
    static void CheckNesting(Entity* parent, int32_t height);
    // The entity's level, a root counting as 1.
    int32_t GetDepth();
    // The levels of the subtree, 1 for an entity without children; kept until the subtree changes.
    int32_t SubtreeHeight();

    // What the visible walk and the culling test read of every entity, kept together right after
    // the header (which they read too): one walk step reads two neighbouring cache lines.
    OctreeNode* octreenode = nullptr;
    int32_t renderablecount = 0;
    int32_t viewrange = MaxViewRange;
    bool hidden = false;
    bool recursiveaabbdirty = true;
    // A move leaves a pivot's, model's or bone's global box, and the pose of its body when the
    // simulation does not hold it, for the next read (SyncMove).
    bool globalaabbdirty = false;
    bool bodydirty = false;
    // What a move needs of the body, kept on the entity so that it reads no more than the
    // entity: whether the simulation holds the body (set by the body) and, below, the scale last
    // handed to it.
    bool bodyatonce = false;
    // Waiting in the world's pending-octree list; read by every move.
    bool octreepending = false;
    Entity* parent = nullptr;
    // The corners of recursiveaabb, which every write of it copies here and to the slot of the
    // octree list (StoreRecursiveBox): the box the walks and culling tests read.
    FloatBox recursivebox;
    // Beside the header (reference count, hooks), which every per-frame walk reads with it.
    Component* component = nullptr;
    // What every move reads beside the matrix, kept in the lines before it.
    Body* body = nullptr;
    World* world = nullptr;
    int32_t lockcount = 0;
    // A parent's move moves its massless children: read for every child.
    float mass = 0.0f;
    bool shadowflag = false;
    bool shadowqueued = false;
    bool navigationmode = false;
    // Rows 0 to 2 of the matrix whose scale was last checked against bodyscale, valid while the
    // check left bodyscale finite: a move that keeps them (a translation) keeps the scale too.
    bool bodyrowsvalid = false;
    float bodyscale[3] = {1.0f, 1.0f, 1.0f};
    float bodyrows[9] = {};
    // A bone's waiting body pose keeps the rotation of the move that left it: posing a skeleton
    // writes the rotation before the next move without handing over what waits.
    float bodyrotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // A bone's owner (Bone::SetOwner sets both), whose shadows every move of the bone updates.
    Entity* skeletonowner = nullptr;
    CharacterController* charactercontroller = nullptr;
    // The entity's slot in the world's pending-octree list.
    size_t pendingindex = 0;
    // The copy of recursivebox in the entity's octree list, while listed: a move marks it stale
    // and placing the entity again stores the box there, neither reading the node.
    OctreeList::Box* octreebox = nullptr;
    // Children, most recently attached first.
    WalkList<Entity> kids;
    // Sources that follow the entity, one reference each; a source may appear more than once.
    WalkList<Source> soundsources;
    Vec3 position;
    Quat quaternion;
    Vec3 scale = Vec3(1.0f, 1.0f, 1.0f);
    // The global matrix: rows 0 to 2 the scaled axes, row 3 the global position.
    Mat4 mat;
    // What posing the entity writes beside the transform, after what every move reads. Sequences:
    // one key list and one recorded frame count per sequence; names may be fewer.
    Vec3 rotation;
    std::vector<AnimationKeys> animationsequences;
    // What placing the entity reads and writes after a move, kept together.
    int32_t pickmode = 0;
    float pickradius = 0.5f;
    AABB localaabb;
    AABB globalaabb;
    AABB recursiveaabb;
    GraphicsDriver* constructiondriver = nullptr;
    Position worldentry;
    Position siblingentry;
    Material* material = nullptr;
    bool navigationdirty = false;
    // In the world's navigation-update list, at navigationentry, from the first MarkNavigationDirty
    // until the world's navigation update or a full build takes the entity in.
    bool navigationlisted = false;
    Position navigationentry;
    // The global box with which the navigation mesh last took the entity in; none while its
    // navigation mode was off. Its tiles are rebuilt when the entity moves, switches off or goes.
    bool navigationboxed = false;
    AABB navigationbox;
    // The entity's slot in its octree node's list.
    uint32_t octreeindex = 0;
    // A point or spot light's entry in its octree node's light list.
    Position lightentry;
    OctreeNode* lightnode = nullptr;
    bool inlightlist = false;
    // Slots in the world's update lists.
    size_t updateworldentry = 0;
    bool inupdateworld = false;
    size_t updatephysicsentry = 0;
    bool inupdatephysics = false;
    size_t postrenderentry = 0;
    bool inpostrender = false;
    int32_t drawnstamp = 0;
    Vec4 color[3] = {Vec4(1, 1, 1, 1), Vec4(1, 1, 1, 1), Vec4(1, 1, 1, 1)};
    float intensity[3] = {1.0f, 1.0f, 1.0f};
    // Selected in an editor: drawn highlighted by cameras with their editor view on.
    bool highlight = false;
    // Per camera that drew the entity: the camera's serial number and its frame counter at the
    // entity's last Draw. The serial keeps an entry of a destroyed camera from answering for a
    // later one. Few cameras draw one entity, so a list searched in order serves; it sits beside
    // the colours, which every draw reads too.
    struct DrawnCamera
    {
        Camera* camera;
        uint64_t serial;
        int32_t frame;
    };
    std::vector<DrawnCamera> drawncameras;
    GraphicsDriver* graphicsdriver = nullptr;
    PhysicsDriver* physicsdriver = nullptr;
    std::map<std::string, std::string> keyvalues;
    bool limb = false;
    int32_t collisiontype = 1;
    bool occlusionculling = false;
    std::map<Camera*, std::map<Context*, OcclusionQuery*>> occlusionqueries;
    bool islight = false;
    // The lights whose caster sets hold this entity.
    std::map<Entity*, int32_t> shadowlinks;
    int32_t shadowmode = 0;
    bool renderflags[2] = {false, false};
    std::vector<Object*> navigationupdates;
    std::set<Joint*> joints;
    std::vector<std::string> animationsequencenames;
    std::vector<int32_t> animationlengths;
    std::vector<Bone*> bones;
    bool modelroot = false;
    // Some bone has named this entity as its owner or stored itself in its bone vector.
    bool skeletonreferenced = false;
    // [0] the skinned draw matrix, [1] its source.
    Mat4 animationmatrices[2];
    // On a skeleton's root: the skin matrices of its bones by index, 16 floats row by row each,
    // written before each skinned draw (Surface::UpdateSkinMatrices).
    std::vector<float> bonematrices;
    int32_t lastdrawnframe = -1;
    bool prefabinstance = false;
    // The path of the prefab file it was placed from, shared with the other records naming it.
    SharedString prefabpath;
    int32_t siblingindex = 0;
    bool drawable = false;
    int32_t physicsmode = RigidBodyPhysics;
    std::set<CharacterController*> followers;
    float charactercontrollerangle = 0.0f;
    int32_t lightcount = 0;
    Shape* shape = nullptr;
    bool shadowregistered = true;
    Position shadowentry;
    Vec3 centerofmass;
    Vec3 inertia;
    bool hascollision = true;
    bool hasdraw = true;
    bool hasdraweach = true;
    bool massdetail = false;
    bool collapse = false;
    Vehicle* vehicle = nullptr;
    int32_t occlusiongroup = 0;
    bool drawingflags[2] = {false, false};
    AABB pickbox;
    int32_t rendervalue = 0;
    bool buoyancy = true;
    Object* mesh = nullptr;
    bool controllerflag = false;
    // Set as the destructor begins. From then on nothing lists the entity again: SetScript,
    // SetParent of it or onto it, and AddHook change nothing.
    bool destroying = false;

    Entity();
    ~Entity() noexcept(false) override;

    std::string GetClassName() override;
    void AddHook(int32_t id, void* function) override;
    void RemoveHook(int32_t id, void* function) override;
    int32_t Release() override;
    // The script code of the entity's end runs first, while the whole entity stands and scripts
    // still reach it; then the destructors run. What that code raises is raised once the entity
    // is gone, as the destructor's own errors are.
    void Destroy() override;
    std::string Debug() override;

    // Copies of the entity; each concrete class defines what a copy shares.
    virtual Entity* Copy(bool recursive = true, bool callstart = true) = 0;
    virtual Entity* Instance(bool recursive = true, bool callstart = true) = 0;
    // What a copy of the entity is estimated to take before a load makes it (LoadBudget): the
    // fixed LoadBudget::EntityBytes, and what a copy copies of its own, here its key values, bone
    // list, animation sequences' lists and names and its script's table (as large as the class's
    // largest instance took); subclasses add theirs.
    virtual int64_t BudgetBytes();

    // Lifecycle: called with 1 at the end of construction and 0 during destruction.
    virtual void LifecycleHook(int32_t phase);
    virtual Object* GetMesh();
    virtual void BuildMesh();
    virtual void ClearShadowRegistered();
    virtual void SetRenderFlag(bool flag);
    virtual bool GetRenderFlag();

    // Transforms. global true is world space, false the parent's space.
    virtual Vec3 GetPosition(bool global = false);
    virtual Vec3 GetRotation(bool global = false);
    virtual Vec3 GetScale(bool global = false);
    virtual Quat GetQuaternion(bool global = false);
    virtual Mat4 GetMatrix(bool global = true);
    virtual Mat4 GetDrawMatrix();
    virtual void SetPosition(float x, float y, float z, bool global = false);
    virtual void SetPosition(const Vec3& p, bool global = false);
    virtual void SetPosition(const dVec3& p, bool global = false);
    virtual void SetRotation(float pitch, float yaw, float roll, bool global = false);
    virtual void SetRotation(const Vec3& r, bool global = false);
    virtual void SetRotation(const Quat& q, bool global = false);
    virtual void SetQuaternion(const Quat& q, bool global = false);
    virtual void SetScale(float x, float y, float z);
    virtual void SetScale(const Vec3& s);
    virtual void SetScale(float s);
    virtual void SetMatrix(const Mat4& m, bool global = true);
    virtual void Move(float x, float y, float z, bool global = false);
    virtual void Move(const Vec3& v, bool global = false);
    virtual void Translate(float x, float y, float z, bool global = false);
    virtual void Translate(const Vec3& v, bool global = false);
    virtual void Turn(float pitch, float yaw, float roll, bool global = false);
    virtual void Turn(const Vec3& r, bool global = false);
    virtual void Point(Entity* target, int32_t axis = 2, float rate = 1.0f, float roll = 0.0f);
    virtual void AlignToVector(float x, float y, float z, int32_t axis = 2, float rate = 1.0f,
                               float roll = 0.0f);
    virtual void AlignToVector(const Vec3& v, int32_t axis = 2, float rate = 1.0f, float roll = 0.0f);
    virtual void LockMatrix();
    virtual void UnlockMatrix();
    virtual void UpdateTransform();
    virtual void UpdateMatrix();
    virtual void UpdateChildren();
    virtual void UpdateFromMatrix();
    virtual void PropagateScale();

    // Bounding boxes and octree placement.
    // Brings what a move left for later (the global box, the body's pose) up to date with the
    // matrix. Every reader of globalaabb or of the body's pose calls it first.
    void SyncMove()
    {
        if (globalaabbdirty || bodydirty)
            ApplyMove();
    }
    virtual AABB GetAABB(int32_t mode = GlobalAABB);
    virtual void UpdateAABB(int32_t flags);
    virtual void InvalidateRecursiveAABB();
    // Copies recursiveaabb, now current, to recursivebox and to the entity's slot in its octree
    // list, which keep the same corners.
    void StoreRecursiveBox();
    virtual void UpdateOctreeNode(bool immediate);
    // Start fetching what placing the entity reads and writes, for a caller that places entities
    // one after another: first the record's flags, slots, matrix and boxes, then, once those have
    // arrived, the octree node, the list's copy of the box and the body the record names.
    void FetchPlacement() const;
    void FetchPlacementLinks() const;
    virtual void RemoveFromOctree();
    virtual void MarkNavigationDirty();
    virtual bool IntersectsPoint(const Vec3& point, float radius);

    // Hierarchy, copying and visibility.
    virtual Entity* GetParent();
    virtual void SetParent(Entity* parent, bool global = true);
    // SetParent(parent, false): the local position, rotation and scale stay.
    void SetParentLocally(Entity* parent);
    // Null once the world's destruction has begun.
    World* GetWorld();
    // An entity stays in the world it was made in: naming any other than GetWorld's raises
    // "Cannot change the world of an entity." and changes nothing.
    void SetWorld(World* world);
    virtual int32_t CountChildren();
    virtual Entity* GetChild(int32_t index = 0);
    Entity* FindChild(const std::string& name);
    virtual Entity* FindModelRoot();
    virtual void AddLightCount(int32_t n);
    virtual void AddRenderableCount(int32_t n);
    virtual void Hide();
    virtual void Show();
    virtual bool Hidden();
    virtual float GetDistanceToEntity(Entity* other);
    virtual float GetDistance(Entity* other);
    virtual void CopyTo(Entity* target, int32_t mode = 0);
    virtual void CopyKids(Entity* target, int32_t mode = 0, bool callstart = false);

    // Entity streams: the local transform and the local box; the child records, each with its
    // class code, of the classes a stream makes (pivots, models and cameras). Reading takes the
    // stored matrix as the global one, so that joining the parent keeps the local values; a value
    // missing or not finite raises "Invalid entity stream.".
    void Serialize(ByteStream* stream) override;
    void Deserialize(ByteStream* stream) override;
    virtual void SerializeChildren(ByteStream* stream);
    // A child count that does not fit the bytes left, or children nested deeper than MaxDepth,
    // raise "Invalid entity stream." and "Entities cannot be nested more than 1024 deep.".
    virtual void DeserializeChildren(ByteStream* stream);
    // The smallest record: a class code, the matrix and the box.
    static constexpr int32_t StreamRecordBytes = 92;
    // Whether count items of at least bytes each fit the stream's bytes left; shared by the
    // readers, which raise, and the check of a whole stream, which refuses.
    static bool StreamCountFits(ByteStream* stream, int32_t count, int64_t bytes);
    // A record's matrix and box; false when a value is missing or not finite.
    static bool ReadStreamTransform(ByteStream* stream, Mat4& matrix, AABB& box);

    // Scripts and key values.
    virtual bool SetScript(const std::string& path, bool start = true, uint64_t id = 0);
    virtual Component* GetComponent(const std::string& name = "");
    virtual bool HasScriptFunction(const std::string& name);
    virtual bool CallScriptFunction(const std::string& name, Object* extra = nullptr);
    virtual bool CallScriptFunction(const std::string& name, Entity* other, const Vec3& position,
                                    const Vec3& normal, float speed);
    virtual void SetString(const std::string& name, const std::string& value);
    virtual void SetFloat(const std::string& name, float value);
    virtual void SetObject(const std::string& name, Object* value);
    virtual std::string GetString(const std::string& name);
    virtual float GetFloat(const std::string& name);
    virtual bool GetBool(const std::string& name);
    virtual Object* GetObject(const std::string& name);
    virtual void OnCollision(Entity* other, const Vec3& position, const Vec3& normal, float speed);
    void SetKeyValue(const std::string& key, const std::string& value);
    std::string GetKeyValue(const std::string& key, const std::string& defaultvalue = "");
    virtual int32_t CountKeys();
    virtual std::string GetKeyName(int32_t index);
    void ClearKeys();

    // Drawing for one camera.
    virtual void Draw(Camera* camera, bool recursive, bool passflag);
    virtual void DrawChildren(Camera* camera, bool passflag);
    virtual void RenderChildren(Camera* camera, bool recursive);

    // Physics settings.
    virtual void SetMass(float mass);
    virtual void SetMass(float mass, float cx, float cy, float cz, float ix, float iy, float iz);
    virtual float GetMass();
    virtual void SetCollisionType(int32_t type);
    virtual int32_t GetCollisionType();
    virtual void SetPhysicsMode(int32_t mode);
    // Whether the navigation mesh takes the entity's geometry in.
    virtual void SetNavigationMode(bool mode = false, bool recursive = false);
    virtual bool GetNavigationMode();

    // Character control: in character physics mode the controller answers; in the other modes
    // nothing happens and the answers are false.
    virtual void SetInput(float angle, float move, float strafe = 0.0f, float jump = 0.0f,
                          bool crouch = false, float maxacceleration = 1.0f, float maxdeceleration = 0.5f,
                          bool detailed = false);
    virtual bool GoToPoint(float x, float y, float z, float speed = 1.4f, float acceleration = 1.0f);
    virtual bool GoToPoint(const Vec3& point, float speed = 1.4f, float acceleration = 1.0f);
    virtual bool Follow(Entity* target, float speed = 1.4f, float acceleration = 1.0f);
    virtual void Stop();
    virtual bool GetAirborne();
    virtual bool GetCrouched();
    // The offset between the entity's facing and its controller's heading; read by the controller
    // at its making and at each input.
    virtual void SetCharacterControllerAngle(float angle);
    virtual float GetCharacterControllerAngle();
    virtual int32_t GetPhysicsMode();
    virtual void SetShape(Shape* shape);
    virtual void SetShape(Shape* shape, const Mat4& offset);
    // Lets the held shape go, as SetShape(nullptr) does.
    virtual void ClearShape();
    virtual Shape* GetShape();
    // Shapes from the entity's geometry. BuildShape makes hulls (dynamic) or one polygon mesh of
    // the subtree; false, with the shape left as it was, when no geometry qualifies.
    virtual bool BuildShape(bool dynamic = false, bool recursive = true);
    // Appends the geometry, in root's space, to the last surface or (separate) as new surfaces.
    virtual void CollectShapeGeometry(std::vector<Surface*>& surfaces, Entity* root, bool separate,
                                      bool recursive);
    // The name of a sequence: "" for an index below 0 or past the names. Setting ignores a negative
    // index and grows the names to index + 1.
    virtual std::string GetAnimationSequenceName(int32_t index);
    virtual void SetAnimationSequenceName(int32_t index, const std::string& name);
    // The descendants named "collision..." become one shape (hulls, or meshes unless convex)
    // and are hidden; a null shape is made here and set on the entity when anything was built.
    virtual bool BuildShapeFromCollisionMeshes(Shape* shape, Entity* root, bool convex);
    virtual bool BuildShapeFromCollapsedChildren();
    // Adds the subtree's visible geometry to the target; an entity without geometry only recurses,
    // skipping children named "collision...".
    virtual void CollectGeometry(Model* target);
    // 0 clears the shape; models take kinds 1 and 2 from their files.
    virtual void SetGeometryShape(int32_t kind);
    virtual void SetSweptCollisionMode(bool mode);
    virtual bool GetSweptCollisionMode();
    virtual void SetGravityMode(bool mode);
    virtual bool GetGravityMode();
    virtual void SetFriction(float staticfriction, float kineticfriction);
    // Forces, torques and velocities: global true is world space, false the entity's. Torques and
    // angular velocities are Euler-angle vectors.
    virtual void AddForce(const Vec3& force, bool global = true);
    virtual void AddForce(float x, float y, float z, bool global = true);
    virtual void AddTorque(const Vec3& torque, bool global = true);
    virtual void AddTorque(float x, float y, float z, bool global = true);
    virtual void AddPointForce(const Vec3& force, const Vec3& point, bool global = true);
    virtual void AddPointForce(float fx, float fy, float fz, float px, float py, float pz,
                               bool global = true);
    virtual void AddBuoyancyForce(float a, float b, float c, float d, float density = 1.0f,
                                  float viscosity = 0.1f);
    virtual void SetVelocity(const Vec3& velocity, bool global = true);
    virtual void SetVelocity(float x, float y, float z, bool global = true);
    virtual Vec3 GetVelocity(bool global = true);
    virtual void SetOmega(const Vec3& omega, bool global = true);
    virtual void SetOmega(float x, float y, float z, bool global = true);
    virtual Vec3 GetOmega(bool global = true);
    virtual Vec3 GetPointVelocity(const Vec3& point);
    virtual Vec3 GetPointVelocity(float x, float y, float z);
    // Drives the body toward a position or rotation: strength 1 closes the gap in about a step.
    virtual void PhysicsSetPosition(float x, float y, float z, float strength = 0.5f);
    virtual void PhysicsSetRotation(const Quat& rotation, float strength = 0.5f);
    virtual void PhysicsSetRotation(float pitch, float yaw, float roll, float strength = 0.5f);
    virtual Mat4 GetPhysicsMatrix();
    // True while the entity's body is awake.
    bool Active();
    // Shows the entity at the fraction t of the way from the previous physics step's pose to
    // the latest one; the body stays where it is.
    virtual void InterpolatePhysics(double t);
    // The angular velocity, in degrees per time unit, that turns q0 into q1 in step units.
    static Vec3 CalcAverageOmega(const Quat& q0, const Quat& q1, double step);

    // Keyframe animation. Sequence i of every entity of a hierarchy belongs to one animation, so
    // whatever adds, cuts or removes sequences walks the subtree.
    virtual int32_t CountAnimations();
    // Appends the sequences of a model file; the index of the last sequence, or -1.
    virtual int32_t LoadAnimation(const std::string& path);
    // Appends the source hierarchy's sequences, children matched by position.
    virtual void CopyAnimations(Entity* source);
    virtual int32_t ExtractAnimationSequence(int32_t sequence, int32_t start, int32_t length);
    virtual void RemoveAnimationSequence(int32_t sequence);
    virtual int32_t FindAnimationSequence(const std::string& name);
    // recorded: the frame count recorded for the sequence; else the frames this entity stores.
    virtual int32_t GetAnimationLength(int32_t sequence = 0, bool recorded = true);
    virtual int32_t GetAnimationLength(const std::string& name, bool recorded = true);
    // The key as a matrix; the identity for a frame or sequence this entity stores no key for.
    virtual Mat4 GetAnimationFrame(int32_t frame, int32_t sequence = 0);
    // Poses the entity (and its subtree) at a frame, looping, blended with the current pose; the
    // subtree's transforms update once, at the end.
    virtual void SetAnimationFrame(double frame, float blend = 1.0f, int32_t sequence = 0,
                                   bool recursive = true);
    virtual void SetAnimationFrame(double frame, float blend, const std::string& name, bool recursive = true);
    virtual Bone* GetBone(int32_t index);

    // Skeletons.
    virtual void SetSkeletonOwner(Entity* owner);
    virtual void RefreshBoneOwners();

    // Render settings, shadows, occlusion and sound. Colour modes are 0 to 2; another raises
    // "Color index out of range." and changes nothing.
    virtual void SetColor(float r, float g, float b, float a, int32_t mode = 0, bool recursive = false);
    virtual void SetColor(const Vec4& color, int32_t mode = 0, bool recursive = false);
    // The diffuse colour, keeping its alpha.
    virtual void SetColor(float r, float g, float b);
    virtual Vec4 GetColor(int32_t mode = 0);
    virtual void SetIntensity(float value, int32_t mode = 0, bool recursive = false);
    virtual float GetIntensity(int32_t mode = 0);
    virtual void SetViewRange(int32_t range, bool recursive = false);
    virtual int32_t GetViewRange();
    virtual void SetOcclusionCullingMode(bool mode = false, bool recursive = false);
    virtual bool GetOcclusionCullingMode();
    // The entity's occlusion record for the camera in the drawing context, made on first use;
    // null when the driver makes none.
    virtual OcclusionQuery* GetOcclusionQuery(Camera* camera);
    virtual bool GetCulled(Camera* camera);
    // Records that the camera draws the entity in the camera's current frame, for GetCulled.
    void RecordDraw(Camera* camera);
    // True when the camera's last measurement found the entity hidden; assumed when there is
    // nothing to measure yet. Queues the query for the camera's next occlusion pass.
    virtual bool TestOcclusion(Camera* camera, bool assumed);
    virtual void SetShadowMode(int32_t mode, bool recursive = false);
    virtual int32_t GetShadowMode();
    virtual void SetMaterial(Material* material, bool recursive = false);
    // Loads the material file and sets what it gave (nothing, when it failed to load); true when
    // a material was loaded.
    virtual bool SetMaterial(const std::string& path, bool recursive = false);
    virtual Material* GetMaterial();
    virtual void QueueShadowUpdate();
    virtual void UnlinkShadowCasters();
    virtual void RegisterShadowCaster();
    // Links the caster with the found entity when it is a point or spot light whose box meets the
    // caster's and whose shadow mode holds the caster's (exactly Static or Dynamic).
    static void RegisterWithLights(Entity* found, Entity* caster);
    // Plays the sound from the entity's position through a new source that follows the entity
    // until it ends. Raises "Assert failed." for a null sound and "OpenAL: AL_INVALID_VALUE" for a
    // negative or NaN range, volume or pitch; does nothing without sound.
    virtual void EmitSound(Sound* sound, float range = 50, float volume = 1, float pitch = 1,
                           bool loop = false);
    // Places the source at the entity, plays it and keeps it (one more reference) until it stops.
    virtual void AddSoundSource(Source* source);
    // Moves the sources to the entity's position (skipped while it is not finite) and lets go
    // of the stopped ones. Runs on every change of the global matrix.
    virtual void UpdateSoundSources();
    // Takes every entry of the source off the list, clearing the source's entity when it names
    // this one; the number of entries, whose references pass to the caller.
    int32_t RemoveSoundSource(Source* source);

    // Picking.
    virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius = 0.0f,
                      bool closest = false, bool recursive = false, int32_t collisiontype = 0);
    // Whether a pick may run: finite points and a finite radius of 0 or more.
    static bool PickArgumentsValid(const Vec3& p0, const Vec3& p1, float radius);
    virtual void SetPickMode(int32_t mode, bool recursive = false);
    virtual int32_t GetPickMode();
    virtual void SetPickRadius(float radius);
    virtual float GetPickRadius();
    virtual void SetPickBox(float x0, float y0, float z0, float x1, float y1, float z1);
    virtual AABB GetPickBox();
    virtual void UpdateBoneBounds(bool recursive);

protected:
    // The self test of the sphere, box and capsule pick modes against the segment p0 to p1,
    // swept by the radius; a hit fills every field of the info.
    bool PickShape(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius);
    // Pushes the entity's "script" field; false (with whatever was found pushed) when the entity
    // was never pushed into the current script state or the field is not a table.
    bool PushScriptTable();
    // Pushes the error handler, the script's function of that name and the script table as its
    // first argument; with no such function the stack is put back to n and false returned.
    bool PushScriptCall(const std::string& name, int n, int& handler);
    // The local matrix under the parent, as UpdateMatrix would build it, without storing it.
    Mat4 ComposedMatrix();
    // Scripts that a class attaches to the entity besides its script (a camera's post effects)
    // end here, as the destruction begins and before the entity's script ends. Whatever they
    // raise is kept in errors.
    virtual void EndAttachedScripts(DeferredError& errors);

private:
    // A local transform: what UpdateFromMatrix gives.
    struct LocalTransform
    {
        Vec3 position;
        Quat quaternion;
        Vec3 rotation;
        Vec3 scale;
    };
    // The local transform that attaching a copy of this entity under a copy of its parent gave,
    // and the two global matrices it was made from: every copy of a cached model gives the same.
    // The copies share the record: one that leaves its parent with the record's matrix takes the
    // parentless transform from it, worked out by the first copy that needed it.
    struct CopyPlacement
    {
        Mat4 matrix;
        Mat4 parentmatrix;
        LocalTransform attached;
        bool detachedknown = false;
        LocalTransform detached;
    };
    // As a source: the record of its last copy. As a copy: the record of its source it was placed by.
    std::shared_ptr<CopyPlacement> copyplacement;
    std::shared_ptr<CopyPlacement> placedby;

    // SubtreeHeight's answer, 0 while unknown. Known heights are only ever below known ones: a
    // change of children forgets the heights of the parent and of its ancestors up to the first
    // already unknown.
    int32_t subtreeheight = 0;
    void ForgetSubtreeHeights();

    // SetParent with, for a copy of source just made and attached globally, the local transform
    // carried over from source's last copy when the matrices are the same to the bit. Without
    // subtree, the children's matrices and the bones' owners are left for AttachedCopy.
    void Reparent(Entity* newparent, bool global, Entity* source, bool subtree = true);
    // What attaching this copy and each copy made under it would have updated below it, once: the
    // bones' owners, and the matrices under this entity and under each descendant with mass (which
    // UpdateChildren passes over with its subtree, and whose own attachment updated its children).
    void UpdateAttachedCopy();
    void UpdateChildrenOfMassive();
    // Gives the bones of the subtree their model root: root for this entity, and down the limbs.
    void SetBoneOwners(Entity* root);
    // UpdateFromMatrix for a copy of source under its new parent, carried over when it can be.
    void UpdateFromMatrixAsCopy(Entity* source);
    // UpdateFromMatrix for an entity that has just left its parent, carried over when it can be.
    void UpdateFromMatrixDetached();
    void GetLocalTransform(LocalTransform& local) const;
    void SetLocalTransform(const LocalTransform& local);
    // Detaching a script: its first removal function of Delete, Release and Detach runs; then the
    // script field is cleared and the component released.
    void CallRemovalFunction();
    void DropComponent();
    // The destructor's script step: the script is detached, whatever that raises kept in errors,
    // and then no script value reaches the entity any more.
    void EndScript(DeferredError& errors);
    // The destruction's first steps, which run script code: from here nothing lists the entity
    // again, its scripts end, and the world forgets it.
    void BeginDestruction(DeferredError& errors);
    // Sets the named field of the script table to the value push leaves on the stack; nothing
    // without a table. The stack is left as it was.
    template <class Pusher> void SetScriptField(const std::string& name, Pusher push);
    // The named field of the script table as read gives it when is accepts it, else T's empty
    // value. The stack is left as it was.
    template <class T> T GetScriptField(const std::string& name, bool (*is)(int), T (*read)(int));
    // The physics debug view: the outline of the body's shape, or of the character's cylinder,
    // queued for the camera.
    void DrawPhysicsShape(Camera* camera);
    // The controller lets the entity go, then the entity drops its reference.
    void DropCharacterController();
    // The character's feet go to the entity's new global place, unblended.
    void PlaceCharacter(const Vec3& position);
    // The global box of the entity's own box, pick sphere and body.
    void UpdateGlobalAABB();
    // After a change of the matrix: the body's pose and the global box follow, or are marked to
    // follow at their next read.
    bool DefersMoves() const
    {
        return lockcount == 0 &&
               (classcode == PivotClass || classcode == ModelClass || classcode == BoneClass);
    }
    void MoveBody();
    void MoveGlobalAABB();
    void ApplyMove();
    // Tells the world's update lists the entity is in that its script or hooks changed, or that
    // it is being released.
    void RefreshUpdateLists(bool released = false);
    // A name of decimal digits only is an index; else the index of the name; -1 for none.
    int32_t SequenceIndex(const std::string& name);
    // Recursive walks over the children that check each child is still listed.
    template <class Function> void ForEachChild(Function&& function);
};

template <class Function> void Entity::ForEachChild(Function&& function)
{
    if (kids.Empty())
        return;
    GCSuspendScope suspend;
    kids.ForEach(function);
}

} // namespace Tandrevel
