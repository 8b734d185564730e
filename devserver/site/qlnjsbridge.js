// The page side of the application's web-page bridge (window.QLNJSBridge).
//
// The page queues its messages and tells the application by starting a navigation in a hidden frame:
// to "https://__queue_message__/" (the application then fetches the queue with QLNJSBridge._fetchQueue()),
// or, with QLNJSBridge.inline set, to "qlnjbscheme://return/_fetchQueue/" followed by the percent-encoded
// queue itself. The application delivers each of its messages with QLNJSBridge._handleMessageFromNative(text).
// Every call from the application is kept in window.received (when the page made that array).
(function () {
  "use strict";
  if (window.QLNJSBridge) return;
  var sendQueue = [];
  var handlers = {};
  var callbacks = {};
  var nextId = 1;
  var frame = null;

  function signal(address) {
    if (!frame) {
      frame = document.createElement("iframe");
      frame.style.display = "none";
      (document.body || document.documentElement).appendChild(frame);
    }
    frame.src = address;
  }

  function send(message, responseCallback) {
    if (responseCallback) {
      var id = "cb_" + nextId++ + "_" + Date.now();
      callbacks[id] = responseCallback;
      message.callbackId = id;
    }
    sendQueue.push(message);
    if (bridge.inline) {
      var text = JSON.stringify(sendQueue);
      sendQueue = [];
      signal("qlnjbscheme://return/_fetchQueue/" + encodeURIComponent(text));
    } else {
      signal("https://__queue_message__/");
    }
  }

  function dispatch(messageJSON) {
    var message;
    try {
      message = JSON.parse(messageJSON);
    } catch (e) {
      console.log("QLNJSBridge: a message that is not JSON was dropped");
      return;
    }
    if (message.responseId) {
      var callback = callbacks[message.responseId];
      if (!callback) return;
      delete callbacks[message.responseId];
      callback(message.responseData);
      return;
    }
    var respond = function () {};
    if (message.callbackId) {
      var callbackId = message.callbackId;
      respond = function (data) {
        send({ responseId: callbackId, responseData: data });
      };
    }
    if (Array.isArray(window.received)) window.received.push({ handlerName: message.handlerName, data: message.msgData });
    var handler = handlers[message.handlerName];
    if (handler) handler(message.msgData, respond);
  }

  var bridge = {
    inline: false,
    registerHandler: function (name, handler) {
      handlers[name] = handler;
    },
    callHandler: function (name, data, responseCallback) {
      if (arguments.length === 2 && typeof data === "function") {
        responseCallback = data;
        data = undefined;
      }
      var message = { handlerName: name };
      if (data !== undefined) message.msgData = data;
      send(message, responseCallback);
    },
    _fetchQueue: function () {
      var text = JSON.stringify(sendQueue);
      sendQueue = [];
      return text;
    },
    _handleMessageFromNative: function (messageJSON) {
      dispatch(messageJSON);
    },
  };
  window.QLNJSBridge = bridge;
  signal("https://__bridge_loaded__/");
})();
