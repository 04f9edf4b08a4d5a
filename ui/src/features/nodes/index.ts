// The local gateway's link status and its nodes.
export { nodeLabel, normalizeGatewayNode, parseGatewayNodeList, type GatewayNode, type GatewayNodeList } from './gatewayNodes';
export { useGatewayNodes, type GatewayNodesOptions } from './useGatewayNodes';
export { GATEWAY_STATUS_POLL_MS, useGatewayStatus, type GatewayStatus } from './useGatewayStatus';
export { NodesPage } from './NodesPage';
