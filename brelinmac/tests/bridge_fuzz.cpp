// The bridge's message core on any queue text (delivered and inline) and the join data reader on any text:
// no crash, every reply a well-formed script.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ConfigOption.h"
#include "LogRedact.h"
#include "bridge/JstBridgeUtils.h"
#include "bridge/TessamirBase.h"

namespace {

// Receives every script the bridge evaluates; a line break in one traps, so the fuzzer reports any
// reply that is not kept on a single line.
struct Sink : brelin::TessamirBaseDelegate {
    void _evaluateJavascript(const std::string& script) override {
        if (script.find('\n') != std::string::npos) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Sinks and logging are set once per process, on the first input only; logging stays on so its
    // paths are exercised too.
    static bool once = [] {
        brelin::TessamirBase::setLogSink([](const std::string&) {});
        brelin::setConsoleSink([](const std::string&) {});
        brelin::TessamirBase::enableLogging();
        return true;
    }();
    (void)once;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Sink sink;
    // A fresh bridge per input keeps no queue or handler state from earlier inputs.
    brelin::TessamirBase base;
    base.setDelegate(&sink);
    auto utils = std::make_shared<brelin::JstBridgeUtils>();
    utils->_jsbridge = &base;
    utils->registerHandlers();
    base.registerHandler("echo",
                         [](const brelin::BridgeValue& d, const brelin::ResponseCallback& r) { r(d); });
    // Sends at most the input's first 64 bytes, with a callback, before any queue text is read.
    base.sendData(
        nlohmann::json(text.substr(0, 64)), [](const brelin::BridgeValue&) {}, std::string("x"));
    base.flushMessageQueue(text);
    // The same text again, prefixed and read back through inlineQueueText, as the inline road
    // delivers it.
    base.flushMessageQueue(
        brelin::TessamirBase::inlineQueueText(std::string(brelin::TessamirBase::kInlineQueuePrefix) + text));
    (void)brelin::ConfigOption::fromJoinText(text);
    (void)brelin::redactSecrets(text);
    (void)brelin::cutForLog(text, 500);
    return 0;
}
