// The agent sample: the id "mervok" is the one the host grants the agent API.
// It lists the agent programs found on this machine, starts one with a relay
// to the host's tools over MCP, shows what the agent prints, and asks the user
// on its page before each tool call that needs consent.
//
// The agent gets its MCP server entry ({command, args, env}) as the first line
// on its standard input; it starts that command and speaks MCP to it.

const MAX_OUTPUT_LINES = 200;

__registerApp({
  onLaunch() {
    console.log('agents: onLaunch');
  },
}, JSON.stringify(['onLaunch']));

let page = null;
let session = null;
// From Start until the agent's session is over, so that one click never
// starts a second agent beside the first.
let busy = false;
let output = [];
let consentWaiter = null;

function say(text) {
  console.log('agents: ' + text);
  output = output.concat(String(text).split('\n')).slice(-MAX_OUTPUT_LINES);
  if (page) page.setData({ output: output.join('\n') });
}

// The Parts' consent step: a tool that needs approval answers needs-approval;
// the user is asked on the page (no time limit), and only an Allow repeats the
// call marked approved.
function askUser(result) {
  return new Promise((resolve) => {
    consentWaiter = resolve;
    page.setData({ consent: { title: result.title, detail: result.detail } });
    console.log('agents: asking ' + result.title + ': ' + result.detail);
  });
}

async function callTool(agent, name, args) {
  let result = await agent.callTool(name, args);
  if (result.status === 'needs-approval') {
    const allowed = await askUser(result);
    say((allowed ? 'allowed ' : 'refused ') + result.action.id);
    if (!allowed) return { content: [{ type: 'text', text: 'The user refused this action.' }], isError: true };
    result = await agent.callTool(name, args, { approved: true });
  }
  if (result.status === 'ok') return { content: [{ type: 'text', text: result.text }] };
  return { content: [{ type: 'text', text: result.code + ': ' + result.text }], isError: true };
}

// One line the agent wrote to the host's tools. A line that is not a request
// is answered with a parse error and the session goes on: the agent is still
// running and may recover.
async function answerMcp(agent, event) {
  let request;
  try {
    request = JSON.parse(event.line);
    if (request === null || typeof request !== 'object') throw new Error('not a JSON-RPC object');
  } catch (e) {
    say('skipped a malformed MCP line from the agent: ' + e.message);
    const reply = { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } };
    await session.sendMcp(JSON.stringify(reply), event.channel);
    return;
  }
  if (request.id === undefined) return;
  const reply = { jsonrpc: '2.0', id: request.id };
  try {
    await answerRequest(agent, request, reply);
  } catch (e) {
    delete reply.result;
    reply.error = { code: -32603, message: (e.code ? e.code + ' ' : '') + e.message };
  }
  await session.sendMcp(JSON.stringify(reply), event.channel);
}

async function answerRequest(agent, request, reply) {
  if (request.method === 'initialize') {
    reply.result = { protocolVersion: '2024-11-05', capabilities: { tools: {} },
                     serverInfo: { name: 'ostrel', version: '1' } };
  } else if (request.method === 'tools/list') {
    const tools = await agent.tools();
    reply.result = { tools: tools.map((t) => ({ name: t.name, description: t.description, inputSchema: t.inputSchema })) };
  } else if (request.method === 'tools/call') {
    const params = request.params || {};
    say('tool call: ' + params.name);
    reply.result = await callTool(agent, params.name, params.arguments || {});
  } else {
    reply.error = { code: -32601, message: 'unknown method ' + request.method };
  }
}

async function run(agent, program) {
  const cwd = await agent.defaultWorkspace();
  session = await agent.spawn({ program, cwd, mcp: true });
  page.setData({ running: program });
  say('started ' + program + ' in ' + cwd);
  await session.send(JSON.stringify(session.mcp));
  for (;;) {
    const batch = await session.read({ timeoutMs: 30000 });
    for (const event of batch.events) {
      if (event.kind === 'line') say(event.line);
      else if (event.kind === 'stderr') say('! ' + event.text);
      else if (event.kind === 'mcp') await answerMcp(agent, event);
      else if (event.kind === 'exit') say(program + ' ended (code ' + event.code + ')');
      else if (event.kind === 'error') say('error: ' + event.message);
    }
    if (batch.closed) break;
  }
}

// However the run ended, its agent's process ends with the session.
async function endSession() {
  const ending = session;
  session = null;
  if (ending) {
    try {
      await ending.dispose();
    } catch (e) {
      say('the agent could not be stopped: ' + e.message);
    }
  }
  busy = false;
  page.setData({ running: '' });
}

__registerPage('pages/index/index', {
  // The page words the status in the display language: `status` names it, `looked` and `error` fill it.
  data: { status: 'looking', looked: [], error: '', programs: [], running: '', output: '', consent: null },

  onLoad() {
    page = this;
    const agent = ov.ostrel && ov.ostrel.agent;
    if (!agent) {
      this.setData({ status: 'notGranted' });
      return;
    }
    agent.detect().then((found) => {
      const programs = found.filter((p) => p.found).map((p) => ({ program: p.program, version: p.version || '' }));
      this.setData({ status: programs.length ? 'found' : 'none', looked: found.map((p) => p.program), programs });
      console.log('agents: found ' + (programs.map((p) => p.program).join(', ') || 'none'));
    }, (e) => this.setData({ status: 'failed', error: String(e.message) }));
  },

  start(request) {
    const agent = ov.ostrel.agent;
    const program = String(request && request.program);
    if (busy) return 'busy';
    busy = true;
    output = [];
    run(agent, program)
      .catch((e) => say('the agent could not run: ' + (e.code ? e.code + ' ' : '') + e.message))
      .then(endSession);
    return 'started';
  },

  answerConsent(request) {
    const waiter = consentWaiter;
    consentWaiter = null;
    this.setData({ consent: null });
    if (waiter) waiter(!!(request && request.allow));
  },
}, JSON.stringify({ handlers: ['onLoad', 'start', 'answerConsent'] }));
