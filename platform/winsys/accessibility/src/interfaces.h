/*
 * Holds constant data only: the introspection XML that describes the served D-Bus interfaces, and
 * the names and path that other code uses to refer to them. The XML fixes the type signature of
 * the arguments and replies, while the constants below it repeat the interface names as separate
 * literals. Nothing ties the two together at compile time, so an interface renamed or added in one
 * place has to be changed in the other as well. Everything is inline constexpr, so any number of
 * sources can include it and still share one definition.
 */
#pragma once
// The interfaces the bridge serves, as the bus describes them: the bus checks
// each call's arguments against these before it reaches us.
namespace ostrel::winsys::accessibility {

// The delimiter xml is needed because signatures such as type="(so)" contain a parenthesis
// followed by a quote, which would end a plain raw string. In the signatures, s is a string, o an
// object path, i and u are 32-bit signed and unsigned integers, n is a 16-bit integer, b a boolean
// and d a double; a means an array, parentheses a struct and a{ss} a string map. An accessible
// object is given as (so), a bus name with a path. A reply must match its out arguments exactly,
// in order and in grouping.
inline constexpr char kInterfacesXml[] = R"xml(<node>
  <interface name="org.a11y.atspi.Accessible">
    <property name="Name" type="s" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Parent" type="(so)" access="read"/>
    <property name="ChildCount" type="i" access="read"/>
    <property name="Locale" type="s" access="read"/>
    <property name="AccessibleId" type="s" access="read"/>
    <method name="GetChildAtIndex"><arg direction="in" name="index" type="i"/><arg direction="out" type="(so)"/></method>
    <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
    <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
    <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <method name="GetRoleName"><arg direction="out" type="s"/></method>
    <method name="GetLocalizedRoleName"><arg direction="out" type="s"/></method>
    <method name="GetState"><arg direction="out" type="au"/></method>
    <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
    <method name="GetApplication"><arg direction="out" type="(so)"/></method>
    <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  </interface>
  <interface name="org.a11y.atspi.Application">
    <property name="ToolkitName" type="s" access="read"/>
    <property name="Version" type="s" access="read"/>
    <property name="AtspiVersion" type="s" access="read"/>
    <property name="Id" type="i" access="readwrite"/>
    <method name="GetLocale"><arg direction="in" name="lctype" type="u"/><arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.a11y.atspi.Component">
    <method name="Contains"><arg direction="in" name="x" type="i"/><arg direction="in" name="y" type="i"/>
      <arg direction="in" name="coord_type" type="u"/><arg direction="out" type="b"/></method>
    <method name="GetAccessibleAtPoint"><arg direction="in" name="x" type="i"/><arg direction="in" name="y" type="i"/>
      <arg direction="in" name="coord_type" type="u"/><arg direction="out" type="(so)"/></method>
    <method name="GetExtents"><arg direction="in" name="coord_type" type="u"/><arg direction="out" type="(iiii)"/></method>
    <method name="GetPosition"><arg direction="in" name="coord_type" type="u"/><arg direction="out" name="x" type="i"/>
      <arg direction="out" name="y" type="i"/></method>
    <method name="GetSize"><arg direction="out" name="width" type="i"/><arg direction="out" name="height" type="i"/></method>
    <method name="GetLayer"><arg direction="out" type="u"/></method>
    <method name="GetMDIZOrder"><arg direction="out" type="n"/></method>
    <method name="GrabFocus"><arg direction="out" type="b"/></method>
    <method name="GetAlpha"><arg direction="out" type="d"/></method>
  </interface>
  <interface name="org.a11y.atspi.Action">
    <property name="NActions" type="i" access="read"/>
    <method name="GetDescription"><arg direction="in" name="index" type="i"/><arg direction="out" type="s"/></method>
    <method name="GetName"><arg direction="in" name="index" type="i"/><arg direction="out" type="s"/></method>
    <method name="GetLocalizedName"><arg direction="in" name="index" type="i"/><arg direction="out" type="s"/></method>
    <method name="GetKeyBinding"><arg direction="in" name="index" type="i"/><arg direction="out" type="s"/></method>
    <method name="GetActions"><arg direction="out" type="a(sss)"/></method>
    <method name="DoAction"><arg direction="in" name="index" type="i"/><arg direction="out" type="b"/></method>
  </interface>
  <interface name="org.a11y.atspi.Text">
    <property name="CharacterCount" type="i" access="read"/>
    <property name="CaretOffset" type="i" access="read"/>
    <method name="GetStringAtOffset"><arg direction="in" name="offset" type="i"/><arg direction="in" name="granularity" type="u"/>
      <arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetText"><arg direction="in" name="startOffset" type="i"/><arg direction="in" name="endOffset" type="i"/>
      <arg direction="out" type="s"/></method>
    <method name="SetCaretOffset"><arg direction="in" name="offset" type="i"/><arg direction="out" type="b"/></method>
    <method name="GetTextBeforeOffset"><arg direction="in" name="offset" type="i"/><arg direction="in" name="type" type="u"/>
      <arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetTextAtOffset"><arg direction="in" name="offset" type="i"/><arg direction="in" name="type" type="u"/>
      <arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetTextAfterOffset"><arg direction="in" name="offset" type="i"/><arg direction="in" name="type" type="u"/>
      <arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetCharacterAtOffset"><arg direction="in" name="offset" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetAttributeValue"><arg direction="in" name="offset" type="i"/><arg direction="in" name="attributeName" type="s"/>
      <arg direction="out" type="s"/></method>
    <method name="GetAttributes"><arg direction="in" name="offset" type="i"/><arg direction="out" type="a{ss}"/>
      <arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetAttributeRun"><arg direction="in" name="offset" type="i"/><arg direction="in" name="includeDefaults" type="b"/>
      <arg direction="out" type="a{ss}"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetDefaultAttributes"><arg direction="out" type="a{ss}"/></method>
    <method name="GetDefaultAttributeSet"><arg direction="out" type="a{ss}"/></method>
    <method name="GetCharacterExtents"><arg direction="in" name="offset" type="i"/><arg direction="in" name="coordType" type="u"/>
      <arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetRangeExtents"><arg direction="in" name="startOffset" type="i"/><arg direction="in" name="endOffset" type="i"/>
      <arg direction="in" name="coordType" type="u"/>
      <arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetOffsetAtPoint"><arg direction="in" name="x" type="i"/><arg direction="in" name="y" type="i"/>
      <arg direction="in" name="coordType" type="u"/><arg direction="out" type="i"/></method>
    <method name="GetNSelections"><arg direction="out" type="i"/></method>
    <method name="GetSelection"><arg direction="in" name="selectionNum" type="i"/><arg direction="out" type="i"/>
      <arg direction="out" type="i"/></method>
    <method name="AddSelection"><arg direction="in" name="startOffset" type="i"/><arg direction="in" name="endOffset" type="i"/>
      <arg direction="out" type="b"/></method>
    <method name="RemoveSelection"><arg direction="in" name="selectionNum" type="i"/><arg direction="out" type="b"/></method>
    <method name="SetSelection"><arg direction="in" name="selectionNum" type="i"/><arg direction="in" name="startOffset" type="i"/>
      <arg direction="in" name="endOffset" type="i"/><arg direction="out" type="b"/></method>
  </interface>
  <interface name="org.a11y.atspi.EditableText">
    <method name="SetTextContents"><arg direction="in" name="newContents" type="s"/><arg direction="out" type="b"/></method>
    <method name="InsertText"><arg direction="in" name="position" type="i"/><arg direction="in" name="text" type="s"/>
      <arg direction="in" name="length" type="i"/><arg direction="out" type="b"/></method>
    <method name="CopyText"><arg direction="in" name="startPos" type="i"/><arg direction="in" name="endPos" type="i"/></method>
    <method name="CutText"><arg direction="in" name="startPos" type="i"/><arg direction="in" name="endPos" type="i"/>
      <arg direction="out" type="b"/></method>
    <method name="DeleteText"><arg direction="in" name="startPos" type="i"/><arg direction="in" name="endPos" type="i"/>
      <arg direction="out" type="b"/></method>
    <method name="PasteText"><arg direction="in" name="position" type="i"/><arg direction="out" type="b"/></method>
  </interface>
  <interface name="org.a11y.atspi.Cache">
    <method name="GetItems"><arg direction="out" type="a((so)(so)(so)iiassusau)"/></method>
  </interface>
</node>)xml";

// Where a client asks for an application's cached tree. The bridge keeps no
// cache (every answer is read afresh), so it gives none.
inline constexpr const char* kCachePath = "/org/a11y/atspi/cache";
// Must equal the name of the last interface in the XML. Each entry in a GetItems reply is a struct
// of ten fields: three (so) references, two integers, an array of strings, a string, an unsigned
// integer, another string and an array of unsigned integers. Even a reply with no entries has to
// carry that array type.
inline constexpr const char* kCacheInterface = "org.a11y.atspi.Cache";

// Name, Description, Parent, ChildCount, Locale and AccessibleId are properties, so they are read
// through the standard D-Bus properties interface, while role, state and children are method
// calls. GetState answers an array of 32-bit words, so a state set held as one wider number has to
// be split into words before it is sent.
inline constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
// Id is the one property in the XML declared readwrite, so this is the only interface here for
// which a client may also send a property write. The others can be served by reading alone.
inline constexpr const char* kApplicationInterface = "org.a11y.atspi.Application";
// The caller picks the coordinate system with coord_type on each call that takes or returns a
// place; GetSize takes none, since a size has no origin. GetExtents returns one struct of four
// integers, (iiii), but GetPosition and GetSize return two separate integers, and the two shapes
// are not interchangeable on the bus.
inline constexpr const char* kComponentInterface = "org.a11y.atspi.Component";
// Actions are addressed by an int32 index, so a client can send a negative one or one past
// NActions, and the bus's type check lets both through. GetActions returns them all at once as
// triples of strings.
inline constexpr const char* kActionInterface = "org.a11y.atspi.Action";
// Offsets are signed 32-bit integers, so negative values and values past the end can arrive here
// too. Calls that find a piece of text return the string followed by two integers, its start and
// end. Unlike GetExtents on the component interface, GetCharacterExtents and GetRangeExtents
// return four loose integers and no struct.
inline constexpr const char* kTextInterface = "org.a11y.atspi.Text";
// Kept apart from the text interface so that a read-only field can offer its text without offering
// edits. CopyText declares no out argument, so its reply is empty, while the other calls here
// answer with a boolean.
inline constexpr const char* kEditableTextInterface = "org.a11y.atspi.EditableText";

}  // namespace ostrel::winsys::accessibility
