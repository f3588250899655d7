-- Run by the tolua++ generator before it reads the package files (its -L option).
--
-- Every engine object that reaches a script goes through LuaBindings::PushObject, which marks it
-- as pushed so that its destruction can cut every script value that refers to it. Every type check
-- goes through LuaBindings::IsUserType, which refuses such a cut value anywhere but as self (there
-- the wrapper reports the invalid-self error). A value-class member read as a variable is a view
-- into its owner and goes through LuaBindings::PushView, so that a script cannot end it alone.

local function DerivesFromObject(t)
    local name = string.gsub(t, "^const%s+", "")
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

function get_push_function(t)
    if DerivesFromObject(t) then
        return pushingview and "LuaBindings::PushView" or "LuaBindings::PushObject"
    end
    return "tolua_pushusertype"
end

function get_is_function(t)
    return "LuaBindings::IsUserType"
end

-- `Type member[N] @ name` declares a variable that stands for element N of an array member (the
-- rows of Mat4), where tolua++ would otherwise bind the whole array as a table.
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

local ToFunction = get_to_function
function get_to_function(t)
    if variableclass and t == variableclass then
        return 'LuaBindings::SelfOf("' .. t .. '")'
    end
    return ToFunction(t)
end

local VariableSupcode = classVariable.supcode
function classVariable:supcode()
    variablename = self.lname
    variableclass = self.parent and self.parent.type
    pushingview = self.ptr == "" and not isbasic(self.type)
    VariableSupcode(self)
    variablename = nil
    variableclass = nil
    pushingview = false
end

-- Every error text the generator writes names one function or variable.
function output_error_hook(format, name)
    if variablename and string.find(format, "accessing variable", 1, true) then
        name = variablename
    end
    return string.format(format, name)
end

-- Releasing a view would free memory inside its owner.
function pre_call_hook(f)
    if f.name == "Release" then
        output('  if (LuaBindings::IsView(tolua_S,1)) tolua_error(tolua_S,"' ..
               output_error_hook("invalid 'self' in function '%s'", f.name) .. '",NULL);')
    end
end
