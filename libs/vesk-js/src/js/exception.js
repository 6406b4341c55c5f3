(function (internals) {
  'use strict';
  const legacyCodes = {
    IndexSizeError: ['INDEX_SIZE_ERR', 1], DOMStringSizeError: ['DOMSTRING_SIZE_ERR', 2],
    HierarchyRequestError: ['HIERARCHY_REQUEST_ERR', 3], WrongDocumentError: ['WRONG_DOCUMENT_ERR', 4],
    InvalidCharacterError: ['INVALID_CHARACTER_ERR', 5], NoDataAllowedError: ['NO_DATA_ALLOWED_ERR', 6],
    NoModificationAllowedError: ['NO_MODIFICATION_ALLOWED_ERR', 7], NotFoundError: ['NOT_FOUND_ERR', 8],
    NotSupportedError: ['NOT_SUPPORTED_ERR', 9], InUseAttributeError: ['INUSE_ATTRIBUTE_ERR', 10],
    InvalidStateError: ['INVALID_STATE_ERR', 11], SyntaxError: ['SYNTAX_ERR', 12],
    InvalidModificationError: ['INVALID_MODIFICATION_ERR', 13], NamespaceError: ['NAMESPACE_ERR', 14],
    InvalidAccessError: ['INVALID_ACCESS_ERR', 15], ValidationError: ['VALIDATION_ERR', 16],
    TypeMismatchError: ['TYPE_MISMATCH_ERR', 17], SecurityError: ['SECURITY_ERR', 18],
    NetworkError: ['NETWORK_ERR', 19], AbortError: ['ABORT_ERR', 20], URLMismatchError: ['URL_MISMATCH_ERR', 21],
    QuotaExceededError: ['QUOTA_EXCEEDED_ERR', 22], TimeoutError: ['TIMEOUT_ERR', 23],
    InvalidNodeTypeError: ['INVALID_NODE_TYPE_ERR', 24], DataCloneError: ['DATA_CLONE_ERR', 25],
  };
  // Names of the table whose legacy code was retired: they give code 0.
  const retired = new Set(['DOMStringSizeError', 'NoDataAllowedError', 'ValidationError']);
  const states = new WeakMap();
  const stateOf = (exception) => {
    const state = states.get(exception);
    if (state === undefined) throw new TypeError('Illegal invocation');
    return state;
  };

  class DOMException extends Error {
    constructor(message = '', options = 'Error') {
      // The message is the prototype's attribute, not an own property.
      super();
      const text = String(message);
      let name = 'Error';
      if (options !== null && typeof options === 'object') {
        if (options.name !== undefined) name = String(options.name);
      } else if (options !== undefined) {
        name = String(options);
      }
      states.set(this, { name, message: text });
    }
    get name() { return stateOf(this).name; }
    get message() { return stateOf(this).message; }
    get code() {
      const name = stateOf(this).name;
      const entry = Object.hasOwn(legacyCodes, name) && !retired.has(name) ? legacyCodes[name] : undefined;
      return entry ? entry[1] : 0;
    }
  }
  for (const [constant, code] of Object.values(legacyCodes)) {
    Object.defineProperty(DOMException, constant, { value: code, enumerable: true });
    Object.defineProperty(DOMException.prototype, constant, { value: code, enumerable: true });
  }
  Object.defineProperty(DOMException.prototype, Symbol.toStringTag, { value: 'DOMException', configurable: true });
  internals.defineGlobal('DOMException', DOMException);
  internals.DOMException = DOMException;
})