/* The service's registry of writer-history plug-ins. */
#include "presentation/WriterHistoryDriverPluginList.h"

#include "presentation/PresentationLog.h"

#include "platform/Heap.h"
#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryOdbc.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_PS_SERVICE;

PRESPsWriterHistoryPluginNode *first(const PRESPsWriterHistoryPluginList *list)
{
    return reinterpret_cast<PRESPsWriterHistoryPluginNode *>(REDAInlineList_getFirst(&list->list));
}

PRESPsWriterHistoryPluginNode *next(PRESPsWriterHistoryPluginNode *node)
{
    return reinterpret_cast<PRESPsWriterHistoryPluginNode *>(REDAInlineListNode_getNext(&node->node));
}

/* Registers a builtin plug-in just created; destroys it when that fails. */
int registerBuiltin(PRESPsWriterHistoryPluginList *list, const char *name,
                    VEXA_WriterHistory_Plugin *plugin, const PRESSequenceProperty *properties,
                    const VEXA_WriterHistory_ThreadSettings *context)
{
    if (PRESPsWriterHistoryPluginList_registerPlugin(list, nullptr, name, plugin, properties,
                                                     context)) {
        return 1;
    }
    PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "registerPlugin");
    plugin->destroy(plugin);
    return 0;
}

}  // namespace

int PRESPsWriterHistoryPluginList_initialize(PRESPsWriterHistoryPluginList *list)
{
    REDAInlineList_init(&list->list);
    REDAFastBufferPoolProperty property = {{4, -1, -1}, 0, 0, 0};
    list->nodePool = REDAFastBufferPool_new(sizeof(PRESPsWriterHistoryPluginNode), 8, &property);
    if (list->nodePool == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                    "writer history plugin node pool");
        return 0;
    }
    return 1;
}

int PRESPsWriterHistoryPluginList_registerPlugin(
    PRESPsWriterHistoryPluginList *list, int32_t *code, const char *name,
    VEXA_WriterHistory_Plugin *plugin, const PRESSequenceProperty *participantProperties,
    const VEXA_WriterHistory_ThreadSettings *context)
{
    int32_t ignored;
    if (code == nullptr) code = &ignored;
    *code = PRES_PS_WRITERHISTORY_PLUGIN_LIST_ERROR;
    if (list == nullptr || name == nullptr || plugin == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    for (PRESPsWriterHistoryPluginNode *n = first(list); n != nullptr; n = next(n)) {
        const char *text = nullptr;
        if (std::strcmp(n->name, name) == 0) {
            text = "A writer history plugin with the same name has already been registered";
        } else if (n->plugin == plugin) {
            text = "The writer history plugin object has already been registered";
        }
        if (text != nullptr) {
            *code = PRES_PS_WRITERHISTORY_PLUGIN_LIST_ALREADY_REGISTERED;
            PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_ANY_s, text);
            return 0;
        }
    }
    auto *node = static_cast<PRESPsWriterHistoryPluginNode *>(
        REDAFastBufferPool_getBuffer(list->nodePool));
    if (node == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &PRES_LOG_GET_BUFFER_FAILURE_s,
                    "writer history plugin node");
        return 0;
    }
    std::memset(node, 0, sizeof *node);
    const size_t length = std::strlen(name);
    if (JIXOsapiHeap_allocateString(&node->name, length) == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "pluginName");
        REDAFastBufferPool_returnBuffer(list->nodePool, node);
        return 0;
    }
    std::memcpy(node->name, name, length + 1);

    int ok = 0;
    VEXA_WriterHistory_AttributeSeq attributes = {0, 0, nullptr};
    if (!PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, participantProperties,
                                                           nullptr, name)) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                    "to_writerHistoryAttributeSeq");
    } else if (plugin->initialize(plugin, &attributes, context) != WRITERHISTORY_RETCODE_OK) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_INIT_FAILURE_s,
                    "writer history plugin");
    } else {
        ok = 1;
    }
    JIXOsapiHeap_freeArray(attributes.attributes);
    if (!ok) {
        JIXOsapiHeap_freeString(node->name);
        REDAFastBufferPool_returnBuffer(list->nodePool, node);
        return 0;
    }
    node->plugin = plugin;
    REDAInlineList_addNodeToBackEA(&list->list, &node->node);
    *code = PRES_PS_WRITERHISTORY_PLUGIN_LIST_OK;
    return 1;
}

int PRESPsWriterHistoryPluginList_registerBuiltinPlugins(
    PRESPsWriterHistoryPluginList *list, int32_t *code,
    const PRESSequenceProperty *participantProperties,
    const VEXA_WriterHistory_ThreadSettings *context)
{
    int32_t ignored;
    if (code == nullptr) code = &ignored;
    *code = PRES_PS_WRITERHISTORY_PLUGIN_LIST_ERROR;

    VEXA_WriterHistory_Plugin *memory = nullptr;
    if (VEXA_WriterHistory_MemoryPlugin_create(&memory) != WRITERHISTORY_RETCODE_OK ||
        memory == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                    "builtin memory writer history plugin");
        return 0;
    }
    if (!registerBuiltin(list, PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME, memory,
                         participantProperties, context)) {
        return 0;
    }

    const char *chosen =
        PRESSequenceProperty_getValue(participantProperties, PRES_WRITERHISTORY_PLUGIN_NAME_PROPERTY);
    const bool named = chosen != nullptr && std::strcmp(chosen, PRES_WRITERHISTORY_ODBC_PLUGIN_NAME) == 0;
    if (!named && PRESSequenceProperty_getPluginValue(participantProperties,
                                                      PRES_WRITERHISTORY_ODBC_PLUGIN_NAME,
                                                      "dsn") == nullptr) {
        *code = PRES_PS_WRITERHISTORY_PLUGIN_LIST_OK;
        return 1;
    }
    VEXA_WriterHistory_Plugin *odbc = nullptr;
    if (VEXA_WriterHistory_OdbcPlugin_create(&odbc) != WRITERHISTORY_RETCODE_OK || odbc == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                    "builtin odbc writer history plugin");
        return 0;
    }
    if (!registerBuiltin(list, PRES_WRITERHISTORY_ODBC_PLUGIN_NAME, odbc, participantProperties,
                         context)) {
        return 0;
    }
    *code = PRES_PS_WRITERHISTORY_PLUGIN_LIST_OK;
    return 1;
}

VEXA_WriterHistory_Plugin *PRESPsWriterHistoryPluginList_getPlugin(
    const PRESPsWriterHistoryPluginList *list, const char *name)
{
    if (list == nullptr || name == nullptr) return nullptr;
    for (PRESPsWriterHistoryPluginNode *n = first(list); n != nullptr; n = next(n)) {
        if (std::strcmp(n->name, name) == 0) return n->plugin;
    }
    return nullptr;
}

int PRESPsWriterHistoryPluginList_finalize(PRESPsWriterHistoryPluginList *list)
{
    int ok = 1;
    PRESPsWriterHistoryPluginNode *n = first(list);
    while (n != nullptr) {
        PRESPsWriterHistoryPluginNode *following = next(n);
        JIXOsapiHeap_freeString(n->name);
        n->name = nullptr;
        if (n->plugin->destroy(n->plugin) != WRITERHISTORY_RETCODE_OK) {
            PRESLog_errorContext(SUBMODULE, "PRESPsWriterHistoryPluginList_delete",
                                 &JIX_LOG_DESTRUCTION_FAILURE_s, "plugin");
            ok = 0;
        }
        REDAInlineList_removeNodeEA(&list->list, &n->node);
        REDAFastBufferPool_returnBuffer(list->nodePool, n);
        n = following;
    }
    REDAFastBufferPool_delete(list->nodePool);
    list->nodePool = nullptr;
    return ok;
}
