/* PRESPsWriterHistoryPluginList: the writer-history plug-ins a publication
 * and subscription service knows, by name. Registration initializes a
 * plug-in once; finalize destroys every listed plug-in once.
 * Layer: presentation. Threads: no lock of its own; the service calls it
 * under its exclusive area. Ownership: the list owns the node names and,
 * from a successful registration on, the plug-in records; drivers borrow
 * the records, so every writer must be gone before finalize. */
#ifndef PRESENTATION_WRITERHISTORYDRIVERPLUGINLIST_H
#define PRESENTATION_WRITERHISTORYDRIVERPLUGINLIST_H

#include "presentation/PresentationTypes.h"

#include "datastruct/InlineList.h"
#include "datastruct/fastBuffer.h"
#include "writer_history/WriterHistory.h"

#include <cstdint>

/* Out codes of registration. */
constexpr int32_t PRES_PS_WRITERHISTORY_PLUGIN_LIST_OK = 0x20d1000;
constexpr int32_t PRES_PS_WRITERHISTORY_PLUGIN_LIST_ERROR = 0x20d1001;
constexpr int32_t PRES_PS_WRITERHISTORY_PLUGIN_LIST_ALREADY_REGISTERED = 0x20d100b;

/* Names of the builtin plug-ins and the property that picks one. */
#define PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME "dds.data_writer.history.memory_plugin.builtin"
#define PRES_WRITERHISTORY_ODBC_PLUGIN_NAME "dds.data_writer.history.odbc_plugin.builtin"
#define PRES_WRITERHISTORY_PLUGIN_NAME_PROPERTY "dds.data_writer.history.plugin_name"

/* One registered plug-in. */
struct PRESPsWriterHistoryPluginNode {
    REDAInlineListNode node;            /* list links; first member */
    char *name;                         /* owned heap string */
    VEXA_WriterHistory_Plugin *plugin;  /* owned by the list */
};

/* The list, embedded in the service. */
struct PRESPsWriterHistoryPluginList {
    REDAFastBufferPool *nodePool; /* nodes; growth {4, unlimited, unlimited} */
    REDAInlineList list;          /* nodes in registration order */
};

/* Empties list and creates its node pool.
 * Returns: 1, or 0 (logged) when the pool cannot be created. */
int PRESPsWriterHistoryPluginList_initialize(PRESPsWriterHistoryPluginList *list);

/* Registers plugin under name (copied): refused when a listed node has the
 * same name (case-sensitive) or the same record, the first such node
 * deciding the message; then initializes the plug-in with the participant
 * properties under its name as prefix and context as thread settings.
 * code (may be NULL): PRES_PS_WRITERHISTORY_PLUGIN_LIST_*.
 * Returns: 1, or 0 with the list unchanged and the plug-in left to the
 * caller (a plug-in whose initialize failed is neither listed nor
 * destroyed). */
int PRESPsWriterHistoryPluginList_registerPlugin(
    PRESPsWriterHistoryPluginList *list, int32_t *code, const char *name,
    VEXA_WriterHistory_Plugin *plugin, const PRESSequenceProperty *participantProperties,
    const VEXA_WriterHistory_ThreadSettings *context);

/* Creates and registers the in-memory plug-in, and the database plug-in
 * when the participant's plug-in-name property names it exactly or the
 * participant gives a "dsn" for it. A failure of the database plug-in
 * leaves the in-memory one registered.
 * Returns: 1, or 0 (logged; a plug-in that could not be registered is
 * destroyed). */
int PRESPsWriterHistoryPluginList_registerBuiltinPlugins(
    PRESPsWriterHistoryPluginList *list, int32_t *code,
    const PRESSequenceProperty *participantProperties,
    const VEXA_WriterHistory_ThreadSettings *context);

/* Returns: the plug-in of the first node named name (borrowed), or NULL. */
VEXA_WriterHistory_Plugin *PRESPsWriterHistoryPluginList_getPlugin(
    const PRESPsWriterHistoryPluginList *list, const char *name);

/* Destroys every listed plug-in, frees the nodes and deletes the pool.
 * Returns: 1 when every destroy succeeded, else 0 (logged). */
int PRESPsWriterHistoryPluginList_finalize(PRESPsWriterHistoryPluginList *list);

#endif
