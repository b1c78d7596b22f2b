<?xml version="1.0" encoding="UTF-8"?>
<!-- The checks folder by folder, each folder's checks by name. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:import href="common.xsl"/>

<xsl:key name="by-folder" match="check[id != '']" use="folder"/>

<xsl:template match="monitor" mode="rows">
  <xsl:choose>
    <xsl:when test="count($checks) = 0">
      <tr><td class="empty" colspan="8">No checks are configured.</td></tr>
    </xsl:when>
    <xsl:otherwise>
      <xsl:for-each select="$checks[generate-id() = generate-id(key('by-folder', folder)[1])]">
        <xsl:sort select="folder"/>
        <tr class="folder"><th colspan="8"><xsl:value-of select="folder"/></th></tr>
        <xsl:apply-templates select="key('by-folder', folder)" mode="row">
          <xsl:sort select="displayname"/>
        </xsl:apply-templates>
      </xsl:for-each>
    </xsl:otherwise>
  </xsl:choose>
</xsl:template>

</xsl:stylesheet>
