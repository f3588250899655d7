-- Run by the tolua++ generator before it reads the package files (its -L option).
--
-- Every engine object that reaches a script goes through LuaBindings::PushObject, which marks it
-- as pushed so that its destruction can cut every script value that refers to it. Every type check
-- of an engine object goes through LuaBindings::IsUserType, which refuses such a cut value, and the
-- value of an object that waits for its deletion, anywhere but as self (there the wrapper reports
-- the invalid-self error). A value-class member read as a variable is a view into its owner and
-- goes through LuaBindings::PushView, so that a script cannot end it alone.

-- A declaration the generator cannot write stops the build (tolua++'s own errors exit with success).
local function Misplaced(message)
    io.stderr:write("Generator.lua: " .. message .. "\n")
    os.exit(1)
end

-- Engine classes that scripts reach only through links, without a class table of their own.
local LinkedOnly = {Face = true, VegetationLayer = true}

local function DerivesFromObject(t)
    local name = string.gsub(t, "^const%s+", "")
    if LinkedOnly[name] then
        return true
    end
    local class = _global_classes[name]
    while class do
        if class.type == "Object" then
            return true
        end
        class = _global_classes[class.btype]
    end
    return false
end

-- Set while the getter of a value-class member is written.
local pushingview = false
-- Set while an entry whose result is a reference the script then holds is written.
local handsout = false

function get_push_function(t)
    if DerivesFromObject(t) then
        if pushingview then
            return "LuaBindings::PushView"
        end
        return handsout and "LuaBindings::PushHeld" or "LuaBindings::PushObject"
    end
    return "tolua_pushusertype"
end

-- A type that is no engine object (a std::vector given by value) is never cut nor ended.
function get_is_function(t)
    return DerivesFromObject(t) and "LuaBindings::IsUserType" or "tolua_isusertype"
end

-- Every number a wrapper reads, as a parameter, a variable or an index, reaches its C++ type
-- through LuaBindings::Number, whose conversion has no undefined behaviour for any number a script
-- passes (the casts tolua++ writes around tolua_tonumber pick the type). A result registered for
-- collection and a static entry's class table go through LuaBindings too, which keeps what tolua++
-- would look up by name on every call.
local Preamble = classPackage.preamble
function classPackage:preamble()
    Preamble(self)
    output('#define tolua_tonumber(L, narg, def) LuaBindings::Number{tolua_tonumber(L, narg, def)}\n')
    output('#define tolua_register_gc LuaBindings::RegisterCollected\n')
    output('#define tolua_isusertable LuaBindings::IsUserTable\n')
    output('#define tolua_touserdata LuaBindings::ToPublished\n')
end

-- Pixel data crosses as bytes with their length (LuaBindings.h's ByteString); every other text
-- keeps the zero-terminated rule.
_basic["ByteString"] = "bytestring"
_basic_ctype.bytestring = "const ByteString&"

-- `Type member[N] @ name` declares a variable that stands for element N of an array member (the
-- rows of Mat4), where tolua++ would otherwise bind the whole array as a table. An array sized by
-- a named constant (`float stageranges[DirectionalLight::StageCount] @ shadowstagerange`) is bound
-- whole.
function Array(s)
    local d = Declaration(s, "var")
    if d.lname ~= d.name and tonumber(d.dim) then
        d.name = d.name .. "[" .. d.dim .. "]"
        d.dim = ""
        return _Variable(d)
    end
    return _Array(d)
end

-- A variable's error texts name it as scripts do (r, not the member x it aliases).
local variablename = nil

-- The class whose variable is being written. tolua++ takes a getter's or setter's self without a
-- type check, yet a script can call them on any value (the class table holds them under ".get"
-- and ".set"): their self is read through the class check.
local variableclass = nil

-- The function whose wrapper is being written, and whether its self is yet to be read (tolua++
-- reads self before the arguments).
local writing = nil
local selfunread = false

-- The reader of an engine object argument of the type named, in the entry being written: the
-- value of an object destroyed since the checks raises the error an entry or a setter gives for a
-- wrong argument (LuaBindings::ArgumentOf). An Object argument passes the door as it is converted,
-- not again.
local function ArgumentReader(t, again)
    local error = writing and output_error_hook("#ferror in function '%s'.", writing.lname) or
                  "#vinvalid type in variable assignment."
    local door = not again and string.gsub(t, "^const%s+", "") == "Object"
    return 'LuaBindings::ArgumentOf("' .. t .. '","' .. error .. '"' .. (door and ',true' or '') .. ')'
end

local ToFunction = get_to_function
function get_to_function(t)
    if variableclass and t == variableclass then
        return 'LuaBindings::SelfOf("' .. t .. '")'
    end
    if selfunread then
        selfunread = false
    elseif (writing or variableclass) and DerivesFromObject(t) then
        return ArgumentReader(t)
    end
    -- An Object* argument or variable lets the engine learn a value's address: a value that Lua
    -- owned from its birth is published as it passes (LuaBindings::Publish, the door of an
    -- argument's reader above), and so is the self of Object's methods here; void* ones are read
    -- through tolua_touserdata, which the preamble sends the same way.
    if string.gsub(t, "^const%s+", "") == "Object" then
        return "LuaBindings::ToPublished"
    end
    return ToFunction(t)
end

-- Whether converting a value of the declaration's type can allocate in Lua (a number given for a
-- string, a value published as it passes), and so run a collection step.
local function ConversionAllocates(d)
    local kind = isbasic(d.type)
    return kind == "string" or kind == "cppstring" or kind == "bytestring" or kind == "userdata" or
           string.gsub(d.type, "^const%s+", "") == "Object"
end

local VariableSupcode = classVariable.supcode
function classVariable:supcode()
    variablename = self.lname
    variableclass = self.parent and self.parent.type
    pushingview = self.ptr == "" and not isbasic(self.type)
    -- A setter converts the value after it read self (see pre_call_hook): the object it writes to is
    -- read again as the assignment's left side, which C++ evaluates after the right one. A
    -- property's setter is a call, whose object is evaluated before its argument: one whose value
    -- may allocate cannot be written so.
    local Output = output
    if variableclass and not string.find(self.mod, "^%s*static") then
        if string.find(self.mod, "tolua_property") and ConversionAllocates(self) then
            Misplaced("a property's value must convert without allocating: " .. self.lname)
        end
        local target = "self->" .. self.name
        local again = "static_cast<" .. variableclass .. "*>(LuaBindings::SelfAgain(tolua_S,\"" ..
                      output_error_hook("invalid 'self' in accessing variable '%s'", self.name) .. "\"))->" ..
                      self.name
        output = function(...)
            if arg.n == 1 and arg[1] == target then
                return Output(again)
            end
            return Output(unpack(arg, 1, arg.n))
        end
    end
    VariableSupcode(self)
    output = Output
    variablename = nil
    variableclass = nil
    pushingview = false
end

-- `tolua_property__Name Type variable;` reads the variable through the engine's accessor GetName()
-- and writes it through SetName(value), for a variable whose write must do more than store a field
-- (a link the engine keeps consistent); `tolua_property__Name__Other` writes through SetOther.
function get_property_methods_hook(ptype, name)
    local getter, setter = string.match(ptype, "^(%w+)__(%w+)$")
    getter = getter or ptype
    return "Get" .. getter, "Set" .. (setter or getter)
end

-- The getter and setter of a whole array take their object from the table that the run time made
-- for it (its ".self" field) only through LuaBindings::ArraySelf, which refuses a table of the
-- script's own, or one whose object was destroyed, as an invalid self.
local ArraySupcode = classArray.supcode
function classArray:supcode()
    local array = self
    local Output = output
    -- The generator's Lua takes variable arguments in the old form (arg).
    output = function(...)
        local line = arg.n == 1 and arg[1]
        if line == ' lua_pushstring(tolua_S,".self");' or line == " lua_rawget(tolua_S,1);" then
            return
        end
        if line == "lua_touserdata(tolua_S,-1);" then
            return Output('LuaBindings::ArraySelf(tolua_S,"' .. array.parent.type .. '","' .. array.lname .. '");')
        end
        return Output(unpack(arg, 1, arg.n))
    end
    ArraySupcode(self)
    output = Output
end

-- Every error text the generator writes names one function or variable.
function output_error_hook(format, name)
    if variablename and string.find(format, "accessing variable", 1, true) then
        name = variablename
    end
    return string.format(format, name)
end

-- Ownership marks, leading an entry's declaration in a package file (static HANDS_OUT Model* Load(...)):
--   HANDS_OUT           the result carries a reference for its caller (Create, Load, Copy, Instance...);
--   ADDS_REF, DROPS_REF the method adds a reference to its object, or drops one (AddRef, Release);
--   HANDS_TO_COLLECTOR  given true for its boolean argument, Lua's collector owns its object argument;
--   READS_PATH          its first string argument is a path the engine reads: in the sandbox one that
--                       Sandbox::AllowsRead refuses gives false or nil at once, as a refused write does;
--                       an entry with a number or string result names its refusal: READS_PATH(-1).
--   SANDBOX_REFUSED     a script in the sandbox gets false at once (nothing, from an entry without a
--                       result) and the engine is not called: the debugger's connection, which the
--                       user's settings make and a map must not touch, and the world's Clear, which
--                       would drop the references the program holds on the entities it keeps; the
--                       engine's own calls are not refused;
--   NO_MEMORY_BLOCK     its void* argument is a memory block of its int argument's size, which no type of
--                       the script API makes (a light userdata names any address): a size above 0 is
--                       refused with a Lua error, 0 does nothing, and a negative one goes to the engine.
-- In a class body, UNHELD_RELEASE_ENDS_LIFE; lets a script drop a reference to an object of the class
-- that it does not hold when that ends the object's life (scripts delete entities so), and
-- VALUE_CLASS; gives the class its collector whether or not an entry makes or returns one yet: Lua
-- may own the objects of the value classes.
local Marks = {"HANDS_OUT", "ADDS_REF", "DROPS_REF", "HANDS_TO_COLLECTOR", "READS_PATH", "SANDBOX_REFUSED",
               "NO_MEMORY_BLOCK"}

-- The refusal values that READS_PATH(value) names, taken out before tolua++ parses a declaration
-- (it would read the parentheses as the parameter list).
local refusals = {}
function preparse_hook(package)
    package.code = string.gsub(package.code, "%f[%w_]READS_PATH%s*(%b())", function(value)
        table.insert(refusals, string.sub(value, 2, -2))
        return "READS_PATH_REFUSING_" .. #refusals
    end)
end

local ToluaFunction = Function
function Function(d, a, c)
    local marks = {}
    local refusal = nil
    d = string.gsub(d, "%f[%w_]READS_PATH_REFUSING_(%d+)%f[^%w_]", function(index)
        refusal = refusals[tonumber(index)]
        return "READS_PATH"
    end)
    for _, mark in ipairs(Marks) do
        local found
        d, found = string.gsub(d, "%f[%w_]" .. mark .. "%f[^%w_]%s*", "")
        marks[mark] = found > 0
    end
    local f = ToluaFunction(d, a, c)
    if f then
        f.marks = marks
        f.refusal = refusal
    end
    return f
end

local ClassMarks = {UNHELD_RELEASE_ENDS_LIFE = "unheldreleaseendslife", VALUE_CLASS = "valueclass"}

local ToluaParserHook = parser_hook
function parser_hook(s)
    for mark, field in pairs(ClassMarks) do
        local b, e = string.find(s, "^%s*" .. mark .. "%s*;")
        if b then
            local class = classContainer.curr
            if not class or class.classtype ~= "class" then
                Misplaced(mark .. " belongs in a class body")
            end
            class[field] = true
            return string.sub(s, e + 1)
        end
    end
    return ToluaParserHook(s)
end

-- The 64-bit boxes are no engine objects: the collection event frees them itself, and no
-- collector of the value classes' kind may be written for them.
local FunctionRequireCollection = classFunction.requirecollection
function classFunction:requirecollection(t)
    local required = FunctionRequireCollection(self, t)
    t["int64_t"] = nil
    return required
end

local RequireCollection = classClass.requirecollection
function classClass:requirecollection(t)
    local required = RequireCollection(self, t)
    if self.valueclass then
        t[self.type] = "tolua_collect_" .. clean_template(self.type)
        return true
    end
    return required
end

local ClassRegister = classClass.register
function classClass:register(pre)
    ClassRegister(self, pre)
    if self.unheldreleaseendslife then
        output((pre or "") .. 'LuaBindings::AllowUnheldLastRelease(tolua_S,"' .. self.type .. '");')
    end
end

local FunctionSupcode = classFunction.supcode
function classFunction:supcode(local_constructor)
    local marks = self.marks or {}
    -- A script may release only the references it holds, which the bindings count per script
    -- state: +1 for what an entry hands out (HANDS_OUT, and every value made by "new"), +1 for
    -- ADDS_REF, -1 for DROPS_REF or HANDS_TO_COLLECTOR, which are refused when it holds none.
    handsout = marks.HANDS_OUT or (self.name == "new" and not local_constructor)
    if marks.HANDS_OUT and (self.ptr ~= "*" or not DerivesFromObject(self.type)) then
        Misplaced("HANDS_OUT needs a result that points to an engine object: " .. self.name)
    end
    local method = self:inclass() and self.name ~= "new" and not string.find(self.mod, "^%s*static")
    -- For the registration list: tolua++ takes "static" out of the declaration as it writes.
    self.method = method
    if (marks.ADDS_REF or marks.DROPS_REF) and not method then
        Misplaced("ADDS_REF and DROPS_REF mark methods: " .. self.name)
    end
    writing = self
    selfunread = method
    FunctionSupcode(self, local_constructor)
    writing = nil
    handsout = false
end

-- The Lua index and the C++ name of the entry's first parameter that passes the test given.
local function Parameter(f, test)
    local index = f:inclass() and 2 or 1
    local i = 1
    while f.args[i] do
        local arg = f.args[i]
        if test(arg) then
            return index, arg.name
        end
        if isbasic(arg.type) ~= "state" then
            index = index + 1
        end
        i = i + 1
    end
end

-- Returns at once when the condition holds: the refusal that push writes, then the arguments the
-- entry gives back.
local function Refuse(f, condition, push)
    output('  if (' .. condition .. ')')
    output('  {')
    local results = 0
    if push then
        output(push)
        results = 1
    end
    for _, arg in ipairs(f.args) do
        results = results + arg:retvalue()
    end
    output('   return ' .. results .. ';')
    output('  }')
end

-- The refusal of a path that READS_PATH marks: false or nil, or the value the mark names for a number
-- or string result, and the arguments the entry gives back.
local function RefusePath(f)
    local _, path = Parameter(f, function(arg) return arg.type == "std::string" end)
    local kind = f.ptr == "" and isbasic(f.type)
    local push
    if f.refusal and (kind == "number" or kind == "cppstring") then
        push = kind == "number" and '   tolua_pushnumber(tolua_S,(lua_Number)(' .. f.refusal .. '));'
               or '   tolua_pushstring(tolua_S,' .. f.refusal .. ');'
    elseif not f.refusal and (f.type == "bool" or f.ptr == "*") then
        push = f.ptr == "*" and '   lua_pushnil(tolua_S);' or '   tolua_pushboolean(tolua_S,0);'
    end
    if not path or not push then
        Misplaced("READS_PATH needs a string parameter and a result of bool or a pointer, or of a number " ..
                  "or string with its refusal value: " .. f.name)
    end
    -- An empty path names the working folder, which the sandbox allows (SetScript("") removes a script).
    Refuse(f, '!' .. path .. '.empty() && !Sandbox::AllowsRead(' .. path .. ')', push)
end

-- The refusal that SANDBOX_REFUSED marks: false in the sandbox, or no result.
local function RefuseInSandbox(f)
    if (f.type ~= "bool" and f.type ~= "void") or f.ptr ~= "" then
        Misplaced("SANDBOX_REFUSED needs a result of bool or none: " .. f.name)
    end
    Refuse(f, 'SandboxMode', f.type == "bool" and '   tolua_pushboolean(tolua_S,0);' or nil)
end

function pre_call_hook(f)
    local marks = f.marks or {}
    if marks.ADDS_REF then
        -- A held count names the value's address.
        output('  LuaBindings::Publish(tolua_S,1);')
    end
    if marks.READS_PATH then
        RefusePath(f)
    end
    if marks.SANDBOX_REFUSED then
        RefuseInSandbox(f)
    end
    if marks.NO_MEMORY_BLOCK then
        local _, count = Parameter(f, function(arg) return arg.type == "int" end)
        if not count or not Parameter(f, function(arg) return isbasic(arg.type) == "userdata" end) then
            Misplaced("NO_MEMORY_BLOCK needs a void* and an int parameter: " .. f.name)
        end
        output('  if (' .. count .. ' > 0) tolua_error(tolua_S,"A script cannot pass a memory block to Read or Write.",NULL);')
        output('  if (' .. count .. ' == 0) return 0;')
    end
    if marks.HANDS_TO_COLLECTOR then
        local object = Parameter(f, function(arg) return arg.ptr == "*" and DerivesFromObject(arg.type) end)
        local _, flag = Parameter(f, function(arg) return arg.type == "bool" end)
        if not object then
            Misplaced("HANDS_TO_COLLECTOR needs an engine object parameter: " .. f.name)
        end
        if flag then
            output('  if (' .. flag .. ') LuaBindings::GiveToCollector(tolua_S,' .. object .. ');')
        end
    end
    if f.method then
        -- tolua++ reads self before it converts the other arguments, and a conversion can
        -- allocate (a number given for a string, a value published) and so run a collection step,
        -- whose finalizers may end the object: self is read again now, when nothing is left to
        -- run before the call. A destroyed object's value is cut, which gives the invalid self.
        output('  self = (' .. (f.const ~= '' and f.const .. ' ' or '') .. f.parent.type .. '*) LuaBindings::SelfAgain(tolua_S,"' ..
               output_error_hook("invalid 'self' in function '%s'", f.name) .. '");')
    end
    -- The other engine objects it was handed likewise, each when a later conversion or a step
    -- above can run script code (an allocation, or an array's elements read through the table's
    -- events), which may have ended it: each was read as its own turn came. A value class's taken
    -- by value was copied as it was read.
    local runslater = {}
    local later = marks.HANDS_TO_COLLECTOR or marks.ADDS_REF
    for i = #f.args, 1, -1 do
        runslater[i] = later
        later = later or ConversionAllocates(f.args[i]) or f.args[i].dim ~= ""
    end
    local index = f:inclass() and 2 or 1
    for i, arg in ipairs(f.args) do
        if runslater[i] and (arg.ptr == "*" or arg.ptr == "&") and arg.dim == "" and DerivesFromObject(arg.type) then
            output('  ' .. arg.name .. ' = static_cast<decltype(' .. arg.name .. ')>(' .. ArgumentReader(arg.type, true) ..
                   '(tolua_S,' .. index .. ',' .. (arg.def ~= "" and arg.def or "0") .. '));')
        end
        if isbasic(arg.type) ~= "state" then
            index = index + 1
        end
    end
    if marks.DROPS_REF then
        -- Releasing a view would free memory inside its owner.
        output('  if (LuaBindings::IsView(tolua_S,1)) tolua_error(tolua_S,"' ..
               output_error_hook("invalid 'self' in function '%s'", f.name) .. '",NULL);')
        output('  LuaBindings::Drop(tolua_S,self);')
    end
end

function post_call_hook(f)
    if f.marks and f.marks.ADDS_REF then
        output('  LuaBindings::Hold(self);')
    end
end

-- The registration list, written beside the generated code (ScriptAPI.cpp gives ScriptAPI.registrations):
-- what Lua cannot show of the registered API, one line per registration. "function Class name
-- method|static" for a function entry (an overloaded name once per overload; a constructor as its
-- three names), "variable Class name kind writable|readonly" for a variable (kind number, boolean,
-- string, value or link), "array Class name" for an array. Class is "-" for the global module.
local registrations = {}

local function Registered(kind, owner, ...)
    table.insert(registrations, table.concat({kind, owner or "-", unpack(arg)}, " "))
end

local FunctionRegister = classFunction.register
function classFunction:register(pre)
    FunctionRegister(self, pre)
    if not self:check_public_access() or (self.name == "new" and self.parent.flags.pure_virtual) then
        return
    end
    local class = self:inclass()
    if self.name == "new" then
        for _, name in ipairs({"new", "new_local", ".call"}) do
            Registered("function", class, name, "static")
        end
        return
    end
    Registered("function", class, self.lname, self.method and "method" or "static")
end

local VariableKinds = {number = "number", boolean = "boolean", string = "string", cppstring = "string"}

local VariableRegister = classVariable.register
function classVariable:register(pre)
    VariableRegister(self, pre)
    if not self:check_public_access() then
        return
    end
    local kind = self.ptr ~= "" and "link" or VariableKinds[isbasic(self.type) or ""] or "value"
    Registered("variable", self:inclass(), self.lname, kind, self.csetname and "writable" or "readonly")
end

local ArrayRegister = classArray.register
function classArray:register(pre)
    ArrayRegister(self, pre)
    Registered("array", self:inclass(), self.lname)
end

function post_output_hook(package)
    local list = assert(io.open(string.gsub(flags.o, "%.[^./]*$", "") .. ".registrations", "w"))
    list:write(table.concat(registrations, "\n"), "\n")
    list:close()
end

-- A value that Lua owns from its birth (a result returned by value, a "new_local" or ".call" value)
-- is pushed apart from the tables of script values and of what Lua owns (LuaBindings::PushBorn):
-- tolua++ writes such a result as a push followed by its registration for collection, and the two
-- lines become one.
local heldpush = nil
local Write = output
function output(...)
    -- The generator's Lua takes variable arguments in the old form (arg).
    local line = arg.n >= 1 and ""
    for i = 1, arg.n do
        if type(arg[i]) ~= "string" then
            line = nil
            break
        end
        line = line .. arg[i]
    end
    if heldpush then
        local push = heldpush
        heldpush = nil
        if line and string.find(line, "^%s*tolua_register_gc%(tolua_S,lua_gettop%(tolua_S%)%);%s*$") then
            return Write((string.gsub(push, "LuaBindings::PushObject%(", "LuaBindings::PushBorn(")))
        end
        Write(push)
    end
    if line and string.find(line, "LuaBindings::PushObject(", 1, true) then
        heldpush = line
        return
    end
    return Write(unpack(arg, 1, arg.n))
end
