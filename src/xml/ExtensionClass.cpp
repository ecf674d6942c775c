/* JIXXMLExtensionClass: the per-tag operations records. */
#include "xml/ExtensionClass.h"

#include "xml/XmlLog.h"

#include "datastruct/String.h"
#include "platform/Heap.h"

#include <cstring>

namespace {
constexpr int32_t kInitMarker = 0x7344;
constexpr int32_t kFinalizedMarker = 0x7345;
}  // namespace

JIXXMLExtensionClass *JIXXMLExtensionClass_new(
    const char *tagName, void *userData, int reopenFlag, int rootFlag,
    JIXXMLExtensionClassOnStartTagFunction onStartTag,
    JIXXMLExtensionClassOnEndTagFunction onEndTag,
    JIXXMLExtensionClassNewObjectFunction newObject,
    JIXXMLExtensionClassDeleteObjectFunction deleteObject,
    JIXXMLExtensionClassSaveFunction save)
{
    JIXXMLExtensionClass *extensionClass = nullptr;
    if (JIXOsapiHeap_allocateStructure(&extensionClass,
                                       JIXXMLExtensionClass) == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_INIT_FAILURE_s, "extension class");
        return nullptr;
    }
    if (!JIXXMLExtensionClass_initialize(extensionClass, tagName, userData,
                                         reopenFlag, rootFlag, onStartTag,
                                         onEndTag, newObject, deleteObject,
                                         save)) {
        JIXXMLLog_parserError(&JIX_LOG_INIT_FAILURE_s, "extension class");
        JIXOsapiHeap_freeStructure(extensionClass);
        return nullptr;
    }
    return extensionClass;
}

int JIXXMLExtensionClass_initialize(
    JIXXMLExtensionClass *extensionClass, const char *tagName, void *userData,
    int reopenFlag, int rootFlag,
    JIXXMLExtensionClassOnStartTagFunction onStartTag,
    JIXXMLExtensionClassOnEndTagFunction onEndTag,
    JIXXMLExtensionClassNewObjectFunction newObject,
    JIXXMLExtensionClassDeleteObjectFunction deleteObject,
    JIXXMLExtensionClassSaveFunction save)
{
    if (extensionClass->initMarker == kInitMarker) return 1;
    if (tagName == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    std::memset(extensionClass, 0, sizeof *extensionClass);
    extensionClass->tagName = REDAString_duplicate(tagName);
    if (extensionClass->tagName == nullptr) return 0;
    extensionClass->userData = userData;
    extensionClass->reopenFlag = reopenFlag ? 1 : 0;
    extensionClass->rootFlag = rootFlag ? 1 : 0;
    extensionClass->onStartTag = onStartTag;
    extensionClass->onEndTag = onEndTag;
    extensionClass->newObject = newObject;
    extensionClass->deleteObject = deleteObject;
    extensionClass->save = save;
    extensionClass->initMarker = kInitMarker;
    return 1;
}

void JIXXMLExtensionClass_finalize(JIXXMLExtensionClass *extensionClass)
{
    if (extensionClass == nullptr || extensionClass->initMarker != kInitMarker) {
        return;
    }
    JIXOsapiHeap_freeString(extensionClass->tagName);
    extensionClass->tagName = nullptr;
    extensionClass->initMarker = kFinalizedMarker;
}

void JIXXMLExtensionClass_delete(JIXXMLExtensionClass *extensionClass)
{
    if (extensionClass == nullptr) return;
    JIXXMLExtensionClass_finalize(extensionClass);
    JIXOsapiHeap_freeStructure(extensionClass);
}

const char *JIXXMLExtensionClass_getTagName(
    const JIXXMLExtensionClass *extensionClass)
{
    return extensionClass->tagName;
}

void *JIXXMLExtensionClass_getUserData(
    const JIXXMLExtensionClass *extensionClass)
{
    return extensionClass->userData;
}

int JIXXMLExtensionClass_compare(const void *left, const void *right)
{
    return std::strcmp(static_cast<const JIXXMLExtensionClass *>(left)->tagName,
                       static_cast<const JIXXMLExtensionClass *>(right)->tagName);
}
